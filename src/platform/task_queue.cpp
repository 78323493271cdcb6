/*
 * Posters, workers and the destructor meet in one Shared block whose mutex guards the queue and
 * counters. post queues the work, then wakes a waiting worker or starts a detached one. A worker
 * takes from the front and leaves after keep_alive passes with nothing to do.
 */
#include "platform/task_queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace lk {

struct TaskQueue::Shared {
    std::size_t max_threads;
    std::chrono::milliseconds keep_alive;
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::function<void()>> queue;
    std::size_t threads = 0;
    std::size_t idle = 0;
    bool closed = false;  // the pool is gone: idle threads leave at once
};

static void worker(std::shared_ptr<TaskQueue::Shared> s);

TaskQueue::TaskQueue(std::size_t max_threads, std::chrono::milliseconds keep_alive)
    : shared_(std::make_shared<Shared>()) {
    shared_->max_threads = max_threads;
    shared_->keep_alive = keep_alive;
}

TaskQueue::~TaskQueue() {
    std::lock_guard lock(shared_->mutex);
    shared_->closed = true;
    shared_->ready.notify_all();
}

bool TaskQueue::post(std::function<void()> work) {
    auto& s = *shared_;
    std::unique_lock lock(s.mutex);
    s.queue.push_back(std::move(work));
    // The queue length includes the new item, so one sleeper isn't counted on for two tasks: with
    // idle 1 and two queued, another thread is tried.
    if (s.idle >= s.queue.size()) {
        s.ready.notify_one();
        return true;
    }
    if (s.threads < s.max_threads) {
        try {
            std::thread(worker, shared_).detach();
            // The new worker can't touch the counters before this, as it first needs the lock held
            // here.
            ++s.threads;
            return true;
        } catch (const std::system_error&) {
        }
    }
    if (s.threads > 0) return true;  // a busy thread takes it later
    // The lock was held throughout, so the back item is still this work.
    s.queue.pop_back();
    return false;
}

static void worker(std::shared_ptr<TaskQueue::Shared> shared) {
    auto& s = *shared;
    std::unique_lock lock(s.mutex);
    for (;;) {
        if (s.queue.empty()) {
            ++s.idle;
            bool woke = s.ready.wait_for(lock, s.keep_alive, [&] { return !s.queue.empty() || s.closed; });
            --s.idle;
            // Closing alone doesn't end a worker: queued work is still run first.
            if (!woke || s.queue.empty()) {
                --s.threads;
                return;
            }
        }
        auto work = std::move(s.queue.front());
        s.queue.pop_front();
        lock.unlock();
        try {
            work();
        } catch (...) {
            // Work that wants its failure heard catches it itself; a pool thread never ends the program.
        }
        work = nullptr;  // release what it captured outside the lock
        lock.lock();
    }
}

}  // namespace lk
