#pragma once
// A pool that starts threads as work arrives (up to a limit) and lets idle ones
// go after a while. Threads are detached and share the pool's queue, so a pool
// may be destroyed while its threads still finish their work.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace shell {

class ThreadPool {
public:
    ThreadPool(std::size_t max_threads, std::chrono::milliseconds keep_alive);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Queues the work; false when no thread could take it (none running, and none
    // can be started), in which case the work was dropped.
    bool post(std::function<void()> work);

    struct Shared;  // the queue and counters, shared with the threads

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace shell
