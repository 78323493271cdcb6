#pragma once
// How frames reach the encoder with their own times: a Matroska stream of
// raw frames, one cluster per frame, times in nanoseconds. Raw RGB goes
// into Matroska only as a bitmap (bottom-to-top BGR unless the height is
// negative, which ffmpeg reads as top-to-bottom), so RGB frames travel as
// BGR; 8-bit 4:2:0 travels as planar I420.

#include <cstddef>
#include <cstdint>
#include <string>

namespace lke {

class MatroskaFrames {
public:
    // No default duration is given: with one, ffmpeg reads a bitmap track's
    // times as a steady rate and loses each frame's own.
    // yuv: I420 frames, else BGR.
    MatroskaFrames(int width, int height, bool yuv);

    // The stream's start: EBML header, segment, info and the one video track.
    const std::string& header() const { return header_; }

    // Bytes that go before each frame's frame_bytes() BGR bytes.
    static constexpr std::size_t kFrameHeadBytes = (4 + 8) + (1 + 8 + 8) + (1 + 8 + 4);
    std::size_t frame_bytes() const { return frame_bytes_; }
    // Writes the head of a frame shown at pts_ns (not negative) into head.
    void frame_head(std::int64_t pts_ns, std::uint8_t* head) const;

private:
    std::string header_;
    std::size_t frame_bytes_;
};

}  // namespace lke
