/*
 * Runs real tasks on a shell::Runtime and checks how their ends reach the caller. A blocking call
 * hands back the body's Result, or an error text built from what it threw; a spawned task reports
 * through a callback or a promise. Each test builds its own runtime, so no state passes between
 * them.
 */
#include "shell/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <regex>
#include <thread>
#include <stdexcept>

TEST(Runtime, BlockingAnswersTheBodysResult) {
    shell::Runtime rt;
    auto r = rt.blocking<int>([] { return lk::Result<int>(42); });
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, 42);
    auto e = rt.blocking<int>([] { return lk::Result<int>(lk::err("no")); });
    EXPECT_EQ(e.error(), "no");
}

TEST(Runtime, AbnormalEndBecomesTheTaskFailureText) {
    shell::Runtime rt;
    auto r = rt.blocking<int>([]() -> lk::Result<int> { throw std::runtime_error("disk \"gone\""); });
    ASSERT_FALSE(r.ok());
    // The quotes inside the message must come back escaped, as \"gone\"; the task number may be
    // any digits.
    EXPECT_TRUE(std::regex_match(r.error(), std::regex(R"(task \d+ panicked with message "disk \\"gone\\"")")))
        << r.error();
    // A thrown int carries no message, so the text ends after "panicked".
    auto bare = rt.blocking<int>([]() -> lk::Result<int> { throw 7; });
    EXPECT_TRUE(std::regex_match(bare.error(), std::regex(R"(task \d+ panicked)"))) << bare.error();
}

TEST(Runtime, ATaskThatThrowsIsHeardAndTheNextOneRuns) {
    shell::Runtime rt;
    std::promise<std::string> heard;
    rt.spawn([]() { throw std::runtime_error("broken"); },
             [&heard](const std::string& failure) { heard.set_value(failure); });
    // Waiting here makes sure the failure was reported before the next task is spawned.
    const std::string failure = heard.get_future().get();
    EXPECT_TRUE(std::regex_match(failure, std::regex(R"(task \d+ panicked with message "broken")"))) << failure;
    std::promise<int> next;
    rt.spawn([&next] { next.set_value(1); });
    EXPECT_EQ(next.get_future().get(), 1);
}

TEST(Runtime, ManyBlockingTasksRunAtOnce) {
    // Tasks that wait for each other only finish when the pool runs them together.
    shell::Runtime rt;
    constexpr int n = 16;
    std::atomic<int> arrived{0};
    std::vector<std::future<bool>> results;
    for (int i = 0; i < n; ++i) {
        std::promise<bool> p;
        results.push_back(p.get_future());
        rt.spawn([&rt, &arrived, p = std::make_shared<std::promise<bool>>(std::move(p))] {
            auto r = rt.blocking<bool>([&arrived]() -> lk::Result<bool> {
                // With only 15 bodies running, arrived would stop at 15 and none would return.
                ++arrived;
                while (arrived.load() < n) std::this_thread::yield();
                return true;
            });
            p->set_value(r.ok());
        });
    }
    for (auto& f : results) EXPECT_TRUE(f.get());
}
