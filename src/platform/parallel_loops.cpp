#include "platform/parallel_loops.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <fstream>

namespace lk {

namespace {

// Set while this thread runs a task of some loop: a loop it starts then runs inline.
thread_local bool tl_in_task = false;

}  // namespace

struct ParallelLoops::Batch {
    const std::function<void(std::size_t)>* task;
    std::size_t count;
    std::atomic<std::size_t> next{0};
    std::mutex error_mutex;
    std::exception_ptr error;
    unsigned active = 0;  // workers inside run_batch; under the pool's mutex
};

ParallelLoops::ParallelLoops(unsigned threads) {
    for (unsigned i = 1; i < std::max(1u, threads); ++i) workers_.emplace_back([this] { work(); });
}

ParallelLoops::~ParallelLoops() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : workers_) t.join();
}

unsigned usable_cores(const cpu_set_t& allowed, const std::string& cpu_max) {
    unsigned cores = static_cast<unsigned>(CPU_COUNT(&allowed));
    if (cores == 0) cores = std::max(1u, std::thread::hardware_concurrency());
    // a quota: the cores it pays for, a part of one counting whole
    long long quota = 0, period = 0;
    if (std::sscanf(cpu_max.c_str(), "%lld %lld", &quota, &period) == 2 && quota > 0 && period > 0)
        cores = std::min<unsigned>(cores, static_cast<unsigned>(std::max(1LL, (quota + period - 1) / period)));
    return cores;
}

namespace {

// cpu.max of this process's cgroup (version 2), "" when there is none.
std::string own_cpu_max() {
    std::ifstream groups("/proc/self/cgroup");
    std::string line;
    while (std::getline(groups, line)) {
        if (line.rfind("0::", 0) != 0) continue;
        std::ifstream max("/sys/fs/cgroup" + line.substr(3) + "/cpu.max");
        std::string text;
        std::getline(max, text);
        return text;
    }
    return "";
}

}  // namespace

unsigned usable_cores() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) CPU_ZERO(&allowed);
    return usable_cores(allowed, own_cpu_max());
}

ParallelLoops& ParallelLoops::shared() {
    static ParallelLoops pool(usable_cores());
    return pool;
}

void ParallelLoops::run_batch(Batch& batch) {
    bool outer = tl_in_task;
    tl_in_task = true;
    for (;;) {
        std::size_t i = batch.next.fetch_add(1);
        if (i >= batch.count) break;
        try {
            (*batch.task)(i);
        } catch (...) {
            std::lock_guard lock(batch.error_mutex);
            if (!batch.error) batch.error = std::current_exception();
        }
    }
    tl_in_task = outer;
}

ParallelLoops::Batch* ParallelLoops::open_batch() const {
    for (Batch* b : batches_)
        if (b->next.load() < b->count) return b;
    return nullptr;
}

void ParallelLoops::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // the batch is chosen once, under the lock: items are taken without
        // it, so a second look could find the same batch already used up
        Batch* batch = nullptr;
        wake_.wait(lock, [&] { return stopping_ || (batch = open_batch()) != nullptr; });
        if (stopping_) return;
        ++batch->active;
        lock.unlock();
        run_batch(*batch);
        lock.lock();
        // the loop's caller waits until no worker holds its batch any more
        if (--batch->active == 0) finished_.notify_all();
    }
}

void ParallelLoops::parallel_for(std::size_t count, const std::function<void(std::size_t)>& task) {
    if (count == 0) return;
    if (count == 1 || workers_.empty() || tl_in_task) {
        for (std::size_t i = 0; i < count; ++i) task(i);
        return;
    }
    Batch batch;
    batch.task = &task;
    batch.count = count;
    {
        std::lock_guard lock(mutex_);
        batches_.push_back(&batch);
    }
    wake_.notify_all();
    run_batch(batch);
    {
        // every item is taken; wait for the workers still running one
        std::unique_lock lock(mutex_);
        batches_.erase(std::find(batches_.begin(), batches_.end(), &batch));
        finished_.wait(lock, [&] { return batch.active == 0; });
    }
    if (batch.error) std::rethrow_exception(batch.error);
}

void parallel_ranges(std::size_t total, std::size_t piece,
                     const std::function<void(std::size_t, std::size_t)>& task) {
    piece = std::max<std::size_t>(1, piece);
    std::size_t pieces = (total + piece - 1) / piece;
    ParallelLoops::shared().parallel_for(pieces, [&](std::size_t i) {
        task(i * piece, std::min(total, (i + 1) * piece));
    });
}

}  // namespace lk
