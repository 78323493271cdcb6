/*
 * Spreads the numbered calls of one function over a fixed set of workers and the calling thread.
 * parallel_for keeps a Batch on its own stack and publishes it under mutex_ with a new generation
 * number; the woken workers and the caller then draw indexes from one atomic counter until it runs
 * out. The caller withdraws the batch and waits until no worker holds it, since the batch ends
 * with the caller's frame. In a shared batch a throwing task does not stop the others, and the
 * first exception recorded is rethrown in the caller.
 */
#include "util/thread_pool.h"

#include <algorithm>
#include <atomic>
#include <exception>

namespace lke {

struct ThreadPool::Batch {
    const std::function<void(std::size_t)>* task;
    std::size_t count;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    std::mutex error_mutex;
    std::exception_ptr error;
    std::mutex done_mutex;
    std::condition_variable all_done;
    std::atomic<unsigned> active{0};
};

ThreadPool::ThreadPool(unsigned threads) {
    // Counts from 1 because the calling thread works too: 8 threads mean 7 workers, and 0 or 1
    // mean none.
    for (unsigned i = 1; i < std::max(1u, threads); ++i) workers_.emplace_back([this] { work(); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : workers_) t.join();
}

ThreadPool& ThreadPool::shared() {
    static ThreadPool pool(std::max(1u, std::thread::hardware_concurrency()));
    return pool;
}

void ThreadPool::run_batch(Batch& batch) {
    for (;;) {
        std::size_t i = batch.next.fetch_add(1);
        if (i >= batch.count) break;
        try {
            (*batch.task)(i);
        } catch (...) {
            std::lock_guard lock(batch.error_mutex);
            if (!batch.error) batch.error = std::current_exception();
        }
        if (batch.done.fetch_add(1) + 1 == batch.count) {
            std::lock_guard lock(batch.done_mutex);
            batch.all_done.notify_all();
        }
    }
}

void ThreadPool::work() {
    std::size_t seen = 0;
    for (;;) {
        Batch* batch;
        {
            std::unique_lock lock(mutex_);
            // Comparing with `seen` keeps a worker that has used up a batch from taking the same
            // one again while it is still published.
            wake_.wait(lock, [&] { return stopping_ || (batch_ && generation_ != seen); });
            if (stopping_) return;
            seen = generation_;
            batch = batch_;
            // Counted while mutex_ is held: the caller clears batch_ under the same mutex, so it
            // either finds this worker counted or the worker never gets the batch.
            batch->active.fetch_add(1);
        }
        run_batch(*batch);
        {
            // the caller waits for every worker to let go of the batch before it ends
            std::lock_guard lock(batch->done_mutex);
            batch->active.fetch_sub(1);
            batch->all_done.notify_all();
        }
    }
}

void ThreadPool::parallel_for(std::size_t count, const std::function<void(std::size_t)>& task) {
    if (count == 0) return;
    if (count == 1 || workers_.empty()) {
        for (std::size_t i = 0; i < count; ++i) task(i);
        return;
    }
    Batch batch;
    batch.task = &task;
    batch.count = count;
    {
        std::unique_lock lock(mutex_);
        if (batch_) {
            // called from inside a parallel loop: the workers are busy already
            lock.unlock();
            for (std::size_t i = 0; i < count; ++i) task(i);
            return;
        }
        batch_ = &batch;
        ++generation_;
    }
    wake_.notify_all();
    run_batch(batch);
    {
        std::lock_guard lock(mutex_);
        batch_ = nullptr;
    }
    {
        std::unique_lock lock(batch.done_mutex);
        batch.all_done.wait(lock, [&] { return batch.done.load() == count && batch.active.load() == 0; });
    }
    if (batch.error) std::rethrow_exception(batch.error);
}

void parallel_ranges(std::size_t total, std::size_t piece,
                     const std::function<void(std::size_t, std::size_t)>& task) {
    piece = std::max<std::size_t>(1, piece);
    // Rounds up, so the last range may be shorter: total 10 and piece 4 give 0-4, 4-8 and 8-10.
    std::size_t pieces = (total + piece - 1) / piece;
    ThreadPool::shared().parallel_for(pieces, [&](std::size_t i) {
        task(i * piece, std::min(total, (i + 1) * piece));
    });
}

}  // namespace lke
