#pragma once
// Measures the written video while it is being encoded: the encoder copies
// its picture into a pipe, a decoder turns it back into frames, and each is
// compared with the same frame of the source, decoded once more alongside.
// So the figures are those of the file, at no extra wait after encoding.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "media/frame_prefetch.h"
#include "media/video_tools.h"
#include "protect/metrics.h"

namespace lke {

struct CheckedVideo {
    nlohmann::json metrics;
    long long frames = 0;
};

class VideoCheck {
public:
    // source: the original; written: the encoder's copy, decoded with the
    // colour meaning it was written with. on_failure is called (once, from
    // the checking thread, with the reason) when checking fails, so the
    // caller can end the encoder.
    static lk::Result<std::unique_ptr<VideoCheck>> start(const FrameSource& source, const VideoInfo& info,
                                                         const FrameSource& written, int written_width,
                                                         int written_height, const VideoColour& written_colour,
                                                         std::function<void(const std::string&)> on_failure);
    ~VideoCheck();

    long long compared() const { return compared_.load(); }
    // Whether the last frame has been checked (or checking failed).
    bool done() const { return done_.load(); }
    // Waits for the last frame; the figures, or why checking failed.
    lk::Result<CheckedVideo> finish();
    // Ends both decoders; finish() then reports a failure.
    void stop();

private:
    VideoCheck() = default;
    void run();

    VideoInfo info_;
    int written_width_ = 0, written_height_ = 0;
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
