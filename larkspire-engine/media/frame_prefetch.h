#pragma once
// Decodes ahead: a thread keeps reading the next frames from a FrameReader
// into a few buffers, so decoding runs while the caller works on the frame it has.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "media/video_tools.h"

namespace lke {

class FramePrefetch {
public:
    FramePrefetch(FrameReader& reader, std::size_t frame_bytes, std::size_t depth = 3);
    ~FramePrefetch();
    FramePrefetch(const FramePrefetch&) = delete;
    FramePrefetch& operator=(const FramePrefetch&) = delete;

    // The next frame (valid until the next call) and its time, null at the end;
    // an error when reading failed.
    lk::Result<std::uint8_t*> next(FrameTime& time);
    // Hands the frame the caller has over into `into` (its buffer swapped, not
    // copied); into's old buffer (grown to a frame's size) takes its place.
    // The frame's pointer from next() is no longer to be used.
    void hand_over(std::vector<std::uint8_t>& into);

private:
    void run();

    FrameReader& reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t frame_bytes_;
    std::vector<std::vector<std::uint8_t>> buffers_;
    std::vector<FrameTime> times_;
    std::deque<std::size_t> free_, ready_;
    std::size_t held_ = SIZE_MAX;  // the buffer the caller has
    bool ended_ = false, stopping_ = false;
    std::string error_;
    std::thread thread_;
};

}  // namespace lke
