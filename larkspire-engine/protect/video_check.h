#pragma once
// Measures the written video while it is being encoded: the encoder copies
// its picture into a pipe, a decoder turns it back into frames, and each is
// compared with the same frame of the source, as the protection decoded it
// (kept for the check; see video_kept_frames.h). Both are turned into RGB by
// the same exact conversion. So the figures are those of the file, at no
// extra wait after encoding and without decoding the source twice.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "media/frame_prefetch.h"
#include "media/video_tools.h"
#include "media/video_yuv.h"
#include "protect/metrics.h"
#include "protect/video_kept_frames.h"

namespace lke {

struct CheckedVideo {
    nlohmann::json metrics;
    long long frames = 0;
};

// Frames of one video as they are decoded: where they come from, their
// layout, and how to read their colour.
struct DecodedVideo {
    FrameSource source;
    FrameLayout layout;
    VideoColour colour;
    bool interlaced = false;
};

class VideoCheck {
public:
    // source: the original (decoded again only for frames past the memory
    // budget); written: the encoder's copy. on_failure is called (once, from
    // the checking thread, with the reason) when checking fails, so the
    // caller can end the encoder.
    static lk::Result<std::unique_ptr<VideoCheck>> start(const DecodedVideo& source, const DecodedVideo& written,
                                                         std::function<void(const std::string&)> on_failure);
    ~VideoCheck();

    // The next source frame as the protection decoded it (its buffer swapped
    // for a spare one, see KeptFrames::keep; never waits).
    void keep(std::vector<std::uint8_t>& frame, FrameTime time) { kept_.keep(frame, time); }
    // Every source frame has been handed over.
    void kept_all() { kept_.close(); }

    long long compared() const { return compared_.load(); }
    // Whether the last frame has been checked (or checking failed).
    bool done() const { return done_.load(); }
    // Waits for the last frame; the figures, or why checking failed.
    lk::Result<CheckedVideo> finish();
    // Ends the checking decoders; finish() then reports a failure.
    void stop();

private:
    VideoCheck(const DecodedVideo& source, const DecodedVideo& written);
    void run();
    // The next source frame: kept, or decoded here once the kept ones ran out.
    lk::Result<const std::uint8_t*> next_source(long long index, FrameTime& time);

    DecodedVideo source_info_, written_info_;
    KeptFrames kept_;
    std::vector<std::uint8_t> kept_frame_;
    std::mutex readers_mutex_;  // the source's own reader starts on the checking thread; stop() may come from any
    std::unique_ptr<FrameReader> source_, written_;
    std::unique_ptr<FramePrefetch> source_frames_, written_frames_;
    std::function<void(const std::string&)> on_failure_;
    std::atomic<long long> compared_{0};
    std::atomic<bool> done_{false};
    std::atomic<bool> stopped_{false};
    FrameMetrics metrics_;
    std::string error_;
    std::thread thread_;
};

}  // namespace lke
