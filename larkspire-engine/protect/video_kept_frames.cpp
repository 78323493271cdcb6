/*
 * Passes frames between threads through a bounded queue, reusing buffers by swapping them. keep()
 * fills the queue and take() drains it, giving spent buffers back as spares. One mutex guards all
 * the changing state, and whatever can end a wait notifies.
 */
#include "protect/video_kept_frames.h"

#include <algorithm>
#include <cstring>

namespace lke {

// At least one buffer is allowed even when a frame exceeds the budget, and a frame size of 0
// cannot divide by zero.
KeptFrames::KeptFrames(std::size_t frame_bytes, std::size_t budget_bytes)
    : frame_bytes_(frame_bytes), most_(std::max<std::size_t>(1, budget_bytes / std::max<std::size_t>(1, frame_bytes))) {}

void KeptFrames::keep(std::vector<std::uint8_t>& frame, FrameTime time) {
    std::lock_guard lock(mutex_);
    if (overflowed_ || stopped_) return;
    // The limit counts buffers ever made, not frames waiting, so a spare one still lets a frame
    // in.
    if (spare_.empty() && buffers_ >= most_) {
        overflowed_ = true;
        changed_.notify_all();
        return;
    }
    std::vector<std::uint8_t> swapped;
    if (!spare_.empty()) {
        swapped = std::move(spare_.back());
        spare_.pop_back();
    } else {
        ++buffers_;
    }
    frame.swap(swapped);
    ready_.emplace_back(std::move(swapped), time);
    changed_.notify_all();
}

void KeptFrames::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
}

void KeptFrames::stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
}

KeptFrames::Taken KeptFrames::take(std::vector<std::uint8_t>& frame, FrameTime& time) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !ready_.empty() || closed_ || overflowed_ || stopped_; });
    // Frames queued before an overflow, close or stop are handed out first.
    if (ready_.empty()) return overflowed_ ? Taken::Overflow : Taken::End;
    // the caller's old buffer goes back for the next frame
    if (frame.size() == frame_bytes_) spare_.push_back(std::move(frame));
    frame = std::move(ready_.front().first);
    time = ready_.front().second;
    ready_.pop_front();
    return Taken::Frame;
}

}  // namespace lke
