#pragma once
// Video goes through Debian's ffprobe and ffmpeg, run as child programs: one
// decodes frames into a pipe, one encodes the frames we write into another.
// Frames are RGB, 3 bytes a pixel, one at a time: a video is never held whole.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "media/media_kind.h"
#include "platform/result.h"
#include "util/child_process.h"

namespace lke {

// Larger frames are refused before any frame memory is taken.
inline constexpr double kMaxFramePixels = 100e6;

struct VideoInfo {
    int video_stream = 0;       // which video stream is the video (a cover picture may come first)
    int width = 0, height = 0;  // as shown: after the stream's rotation
    double seconds = 0;
    std::string rate = "25";  // frame rate as ffmpeg writes it ("30000/1001")
    double fps = 25;
    std::string sample_aspect = "1:1";
    bool has_audio = false;
    int audio_rate = 0, audio_channels = 0;
    std::string audio_codec;
    long long frame_estimate() const;
    std::size_t frame_bytes() const { return static_cast<std::size_t>(width) * height * 3; }
};

lk::Result<VideoInfo> probe_video(const std::filesystem::path& path, Container container);

// Decodes the first video stream to RGB frames at the stream's constant rate.
class FrameReader {
public:
    static lk::Result<std::unique_ptr<FrameReader>> open(const std::filesystem::path& path, Container container,
                                                         const VideoInfo& info);
    // Fills frame (frame_bytes()); false at the end of the video.
    lk::Result<bool> next(std::uint8_t* frame);
    // Waits for ffmpeg; an error when it failed.
    lk::Status finish();

private:
    std::unique_ptr<ChildProcess> child_;
    std::size_t frame_bytes_ = 0;
};

// Decodes the first sound stream to interleaved 32-bit floats.
class SampleReader {
public:
    static lk::Result<std::unique_ptr<SampleReader>> open(const std::filesystem::path& path, Container container,
                                                          int rate, int channels);
    // Up to frames sample frames; 0 at the end.
    lk::Result<long long> read(float* data, long long frames);
    lk::Status finish();

private:
    std::unique_ptr<ChildProcess> child_;
    int channels_ = 0;
};

struct VideoOutput {
    bool lossless = false;  // FFV1 in MKV, else H.264 in MP4
    // Sound: none, raw floats from a file of ours, or the first sound stream of the input.
    enum class Sound { None, RawFloats, FromInput } sound = Sound::None;
    std::filesystem::path sound_path;
    Container sound_container = Container::IsoMedia;
    int sound_rate = 0, sound_channels = 0;
    bool copy_sound = false;  // pass the input's sound through unchanged
};

class FrameWriter {
public:
    static lk::Result<std::unique_ptr<FrameWriter>> open(const std::filesystem::path& out, const VideoInfo& info,
                                                         const VideoOutput& output);
    lk::Status write(const std::uint8_t* frame);
    lk::Status finish();

private:
    std::unique_ptr<ChildProcess> child_;
    std::size_t frame_bytes_ = 0;
};

// The demuxer that reads this container, so ffmpeg never guesses from content.
const char* demuxer_for(Container container);

}  // namespace lke
