// The one worker pool: loops from several threads at once, loops inside loops.

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/parallel_loops.h"

using lk::ParallelLoops;

// Four threads each run 20 loops of 100 items. Item i of a round counts in slot round * 100 + i,
// so item 7 of round 3 hits slot 307 and no two items share a slot. A count of 0 would mean a
// skipped item, 2 a repeated one.
TEST(ParallelLoops, LoopsFromSeveralThreadsAtOnceEachRunEveryItemOnce) {
    ParallelLoops& pool = ParallelLoops::shared();
    constexpr std::size_t kItems = 2000;
    std::vector<std::vector<std::atomic<int>>> hits(4);
    // Atomics can be neither copied nor moved, so each inner vector is built at full size and
    // moved in whole, which hands over its storage without touching the elements.
    for (auto& h : hits) h = std::vector<std::atomic<int>>(kItems);
    std::vector<std::thread> callers;
    for (std::size_t c = 0; c < hits.size(); ++c)
        callers.emplace_back([&, c] {
            // The items read round by reference, so this relies on parallel_for returning only
            // after its last item has run; a late one would count in a later round's slots.
            for (int round = 0; round < 20; ++round)
                pool.parallel_for(kItems / 20, [&](std::size_t i) { hits[c][round * (kItems / 20) + i]++; });
        });
    for (auto& t : callers) t.join();
    for (auto& h : hits)
        for (auto& n : h) ASSERT_EQ(n.load(), 1);
}

// Items 0 and 1 add 1 and 2, so every loop adds 3 and the total is 3 * 6 * 20000 = 360000. A loop
// that never finished would show as a join that hangs, not as a wrong total.
TEST(ParallelLoops, ManySmallLoopsFromSeveralThreadsNeverLoseTheirWorkers) {
    // two-item loops started from several threads at once, again and again:
    // a worker that wakes for a loop whose items others have just taken must
    // simply look for the next one
    ParallelLoops& pool = ParallelLoops::shared();
    constexpr int kCallers = 6, kRounds = 20000;
    std::atomic<long> total{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c)
        callers.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) pool.parallel_for(2, [&](std::size_t i) { total += 1 + static_cast<long>(i); });
        });
    for (auto& t : callers) t.join();
    EXPECT_EQ(total.load(), 3L * kCallers * kRounds);
}

TEST(ParallelLoops, ALoopInsideATaskRunsOnItsThreadAndFailuresReachTheCaller) {
    ParallelLoops& pool = ParallelLoops::shared();
    std::atomic<int> total{0};
    pool.parallel_for(8, [&](std::size_t) {
        std::thread::id outer = std::this_thread::get_id();
        // Needs no lock only because the inner loop stays on the outer item's thread; spread over
        // workers, the inserts would race.
        std::set<std::thread::id> inner;
        pool.parallel_for(16, [&](std::size_t) { inner.insert(std::this_thread::get_id()); total++; });
        EXPECT_EQ(inner, std::set<std::thread::id>{outer});
    });
    EXPECT_EQ(total.load(), 8 * 16);
    // Whichever thread runs item 37, its exception must surface from parallel_for in the calling
    // thread.
    EXPECT_THROW(pool.parallel_for(100, [](std::size_t i) { if (i == 37) throw std::runtime_error("x"); }),
                 std::runtime_error);
    // the pool still works afterwards
    std::atomic<int> after{0};
    pool.parallel_for(50, [&](std::size_t) { after++; });
    EXPECT_EQ(after.load(), 50);
}

// The expected count is the number of cores in the set, lowered by quota divided by period,
// rounded up: 150000 / 100000 gives 2 and 20000 / 100000 gives 1. An empty, "max" or unreadable
// quota sets no limit, and a quota of eight cores cannot raise a set of two.
TEST(ParallelLoops, ThePoolTakesTheCoresTheProcessMayUse) {
    struct Row {
        const char* name;
        std::vector<int> cpus;
        std::string cpu_max;
        unsigned expected;
    };
    const std::vector<Row> rows = {
        {"every core of eight", {0, 1, 2, 3, 4, 5, 6, 7}, "", 8},
        {"pinned to one", {3}, "", 1},
        {"a few, apart", {1, 4, 6}, "", 3},
        {"cores far up the numbers", {70, 100}, "", 2},
        {"no quota", {0, 1, 2, 3}, "max 100000", 4},
        {"a quota of two cores", {0, 1, 2, 3, 4, 5, 6, 7}, "200000 100000", 2},
        {"a part of a core counts whole", {0, 1, 2, 3}, "150000 100000", 2},
        {"less than a core", {0, 1}, "20000 100000", 1},
        {"a quota above the cores", {0, 1}, "800000 100000", 2},
        {"unreadable quota", {0, 1, 2}, "nonsense", 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int c : row.cpus) CPU_SET(c, &set);
        EXPECT_EQ(lk::usable_cores(set, row.cpu_max), row.expected);
    }
    // this process: its own affinity
    cpu_set_t own;
    ASSERT_EQ(sched_getaffinity(0, sizeof own, &own), 0);
    // At most, not equal: a quota on this process may allow fewer cores than its affinity does.
    EXPECT_LE(lk::usable_cores(), static_cast<unsigned>(CPU_COUNT(&own)));
    EXPECT_GE(lk::usable_cores(), 1u);
    EXPECT_EQ(ParallelLoops::shared().size(), lk::usable_cores());
}
