#include "media/frame_prefetch.h"

namespace lke {

FramePrefetch::FramePrefetch(FrameReader& reader, std::size_t frame_bytes, std::size_t depth)
    : reader_(reader), frame_bytes_(frame_bytes) {
    for (std::size_t i = 0; i < depth + 1; ++i) {
        buffers_.emplace_back(frame_bytes);
        times_.push_back({});
        free_.push_back(i);
    }
    thread_ = std::thread([this] { run(); });
}

FramePrefetch::~FramePrefetch() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    // a thread blocked in a read goes on once the decoder has written its frame
    // (or ended); the decoder is ended only after this, by the reader's owner
    thread_.join();
}

void FramePrefetch::run() {
    for (;;) {
        std::size_t slot;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stopping_ || !free_.empty(); });
            if (stopping_) return;
            slot = free_.front();
            free_.pop_front();
        }
        auto got = reader_.next(buffers_[slot].data(), times_[slot]);
        std::lock_guard lock(mutex_);
        if (!got || !*got) {
            if (!got) error_ = got.error();
            ended_ = true;
            changed_.notify_all();
            return;
        }
        ready_.push_back(slot);
        changed_.notify_all();
    }
}

void FramePrefetch::hand_over(std::vector<std::uint8_t>& into) {
    into.resize(frame_bytes_);
    // the reading thread touches only free buffers: the held one is the caller's
    std::lock_guard lock(mutex_);
    if (held_ != SIZE_MAX) buffers_[held_].swap(into);
}

lk::Result<std::uint8_t*> FramePrefetch::next(FrameTime& time) {
    std::unique_lock lock(mutex_);
    if (held_ != SIZE_MAX) {
        free_.push_back(held_);
        held_ = SIZE_MAX;
        changed_.notify_all();
    }
    changed_.wait(lock, [&] { return !ready_.empty() || ended_; });
    if (!ready_.empty()) {
        held_ = ready_.front();
        ready_.pop_front();
        time = times_[held_];
        return buffers_[held_].data();
    }
    if (!error_.empty()) return lk::err(error_);
    return static_cast<std::uint8_t*>(nullptr);
}

}  // namespace lke
