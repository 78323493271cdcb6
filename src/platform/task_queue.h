#pragma once
// A queue of tasks run by threads that start as work arrives (up to a limit)
// and go when idle a while. Threads are detached and share the queue, so it
// may be destroyed while its threads still finish their work.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace lk {

class TaskQueue {
public:
    TaskQueue(std::size_t max_threads, std::chrono::milliseconds keep_alive);
    ~TaskQueue();
    TaskQueue(const TaskQueue&) = delete;
    TaskQueue& operator=(const TaskQueue&) = delete;

    // Queues the work; false when no thread could take it (none running, and none
    // can be started), in which case the work was dropped.
    bool post(std::function<void()> work);

    struct Shared;  // the queue and counters, shared with the threads

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace lk
