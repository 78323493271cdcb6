#pragma once
// The source frames the protection has decoded, kept for the check until the
// encoder's copy of the same frame comes back (the encoder works tens of
// frames behind), so the source is decoded once. Memory is bounded: past the
// budget nothing more is kept, and the check decodes the rest itself.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "media/video_tools.h"

namespace lke {

class KeptFrames {
public:
    KeptFrames(std::size_t frame_bytes, std::size_t budget_bytes);

    // The next frame, its buffer swapped for a spare one (empty when there is
    // none yet); never waits (past the budget it is dropped, with every later
    // one, and frame stays as it was).
    void keep(std::vector<std::uint8_t>& frame, FrameTime time);
    // No more frames will come.
    void close();
    // Wakes a waiting take() for good.
    void stop();

    enum class Taken { Frame, End, Overflow };
    // The oldest kept frame into frame (its buffer is swapped, not copied),
    // waiting for one; End when every frame has been taken, Overflow when
    // the frames after those taken were not kept.
    Taken take(std::vector<std::uint8_t>& frame, FrameTime& time);

private:
    std::size_t frame_bytes_, most_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::pair<std::vector<std::uint8_t>, FrameTime>> ready_;
    std::vector<std::vector<std::uint8_t>> spare_;
    std::size_t buffers_ = 0;
    bool overflowed_ = false, closed_ = false, stopped_ = false;
};

}  // namespace lke
