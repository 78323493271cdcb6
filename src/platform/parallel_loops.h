#pragma once
// Parallel loops on one pool of worker threads for the whole process, so
// per-frame work does not pay for thread start-up. The calling thread takes part in every loop.
// Loops called from several threads at once share the workers (a video's
// frames and its checking run side by side); a loop called from inside a task
// runs on the calling thread alone.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

namespace lk {

class ParallelLoops {
public:
    explicit ParallelLoops(unsigned threads);
    ~ParallelLoops();
    ParallelLoops(const ParallelLoops&) = delete;
    ParallelLoops& operator=(const ParallelLoops&) = delete;

    // Runs task(i) for every i in [0, count) and returns when all are done.
    // Tasks are taken in increasing order of i.
    void parallel_for(std::size_t count, const std::function<void(std::size_t)>& task);

    unsigned size() const { return static_cast<unsigned>(workers_.size()) + 1; }

    // The pool shared by everything in this process: one thread per core it may use (usable_cores()).
    static ParallelLoops& shared();

private:
    struct Batch;
    void work();
    static void run_batch(Batch& batch);
    Batch* open_batch() const;  // under mutex_

    std::mutex mutex_;
    std::condition_variable wake_, finished_;
    std::vector<std::thread> workers_;
    std::vector<Batch*> batches_;  // loops that are running, oldest first
    bool stopping_ = false;
};

// The cores this process may use: those it may run on (its affinity, which a
// cgroup's cpuset narrows too), at most as many as its cgroup's processor quota
// pays for (cpu.max: "max 100000", or "150000 100000" for one and a half).
unsigned usable_cores();
// The same from an affinity mask and the text of cpu.max ("" when there is none).
unsigned usable_cores(const cpu_set_t& allowed, const std::string& cpu_max);

// Splits [0, total) into pieces of about `piece` and runs them on the shared pool.
void parallel_ranges(std::size_t total, std::size_t piece,
                     const std::function<void(std::size_t begin, std::size_t end)>& task);

}  // namespace lk
