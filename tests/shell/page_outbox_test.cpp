// The outbox's order of messages and answers, with scripted hooks in place of
// the web view: no display needed.

#include "shell/page_outbox.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>
#include "platform/json.h"

using lk::Json;

namespace {

// Stands in for the web view: records wake-ups, batches and answers in the
// order they happen, and hands batches over when the test says so.
struct ScriptedPage {
    int wakes = 0;
    bool attached = true;
    std::vector<std::string> log;  // "batch <json>" or "answer <name>"
    std::unique_ptr<shell::PageOutbox> outbox;

    ScriptedPage() {
        outbox = std::make_unique<shell::PageOutbox>(shell::PageOutbox::Hooks{
            [this] { ++wakes; },
            [this](std::string batch) {
                if (!attached) return false;
                log.push_back("batch " + batch);
                return true;
            }});
    }

    void message(std::uint64_t channel, std::uint64_t sequence, const Json& value) {
        outbox->deliver(channel, sequence, value.dump());
    }
    void answer(const std::string& name) {
        outbox->answer([this, name] { log.push_back("answer " + name); });
    }
    // Runs the flushes the outbox asked for.
    void run_loop() {
        while (wakes > 0) {
            --wakes;
            outbox->flush();
        }
    }
    // The messages of each batch sent, as [channel, sequence, message] arrays.
    std::vector<Json> batches() const {
        std::vector<Json> out;
        for (const auto& entry : log)
            if (entry.rfind("batch ", 0) == 0) out.push_back(Json::parse(entry.substr(6)));
        return out;
    }
};

}  // namespace

TEST(PageOutbox, AnAnswerWithNothingAheadGoesAtOnceOnTheLoopThread) {
    ScriptedPage page;
    page.answer("first");
    EXPECT_EQ(page.log, std::vector<std::string>{"answer first"});
    EXPECT_EQ(page.wakes, 0);

    // From another thread it waits for the loop.
    std::thread([&] { page.answer("from a worker"); }).join();
    EXPECT_EQ(page.log.size(), 1u);
    EXPECT_EQ(page.wakes, 1);
    page.run_loop();
    EXPECT_EQ(page.log.back(), "answer from a worker");
}

TEST(PageOutbox, MessagesGoBeforeTheAnswerQueuedAfterThem) {
    ScriptedPage page;
    page.message(3, 0, Json{{"event", "progress"}});
    page.message(3, 1, Json{{"event", "done"}});
    page.answer("call");  // queued: messages are ahead of it
    EXPECT_EQ(page.wakes, 1);  // one wake-up for everything queued before the loop ran
    page.run_loop();
    ASSERT_EQ(page.log.size(), 1u);
    EXPECT_EQ(page.batches()[0], Json::parse(R"([[3,0,{"event":"progress"}],[3,1,{"event":"done"}]])"));

    // The answer waits until the page has the batch.
    page.run_loop();
    EXPECT_EQ(page.log.size(), 1u);
    page.outbox->batch_done();
    page.run_loop();
    EXPECT_EQ(page.log.back(), "answer call");
}

TEST(PageOutbox, BatchesGrowWhileOneIsOnItsWayAndKeepTheirLimit) {
    ScriptedPage page;
    page.message(1, 0, Json(0));
    page.run_loop();
    ASSERT_EQ(page.batches().size(), 1u);
    // While that batch is on its way, the next messages gather.
    const std::size_t many = shell::PageOutbox::batch_limit + 5;
    for (std::uint64_t i = 1; i <= many; ++i) page.message(1, i, Json(i));
    EXPECT_EQ(page.wakes, 0);
    page.outbox->batch_done();
    page.run_loop();
    const auto batches = page.batches();
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(batches[1].size(), shell::PageOutbox::batch_limit);
    EXPECT_EQ(batches[2].size(), 5u);
    // Every message once, in order.
    std::uint64_t next = 0;
    for (const auto& batch : batches)
        for (const auto& entry : batch) {
            EXPECT_EQ(entry, Json::array({1, next, next}));
            ++next;
        }
    EXPECT_EQ(next, many + 1);
}

TEST(PageOutbox, WithoutAPageBatchesAreDroppedAndAnswersStillGo) {
    ScriptedPage page;
    page.message(1, 0, Json("a"));
    page.run_loop();
    // The page goes while the batch is on its way: nothing is waited for any more.
    page.outbox->detach();
    page.attached = false;
    page.message(1, 1, Json("b"));
    page.answer("after");
    page.run_loop();
    page.run_loop();
    EXPECT_EQ(page.batches().size(), 1u);
    EXPECT_EQ(page.log.back(), "answer after");
}

TEST(PageOutbox, MessagesFromManyThreadsKeepEachChannelsOrder) {
    ScriptedPage page;
    std::vector<std::thread> threads;
    for (std::uint64_t channel = 1; channel <= 4; ++channel)
        threads.emplace_back([&, channel] {
            for (std::uint64_t i = 0; i < 500; ++i) page.outbox->deliver(channel, i, std::to_string(i));
        });
    for (auto& t : threads) t.join();
    page.run_loop();
    std::vector<std::uint64_t> next(5, 0);
    for (const auto& batch : page.batches())
        for (const auto& entry : batch) {
            const auto channel = entry[0].get<std::uint64_t>();
            EXPECT_EQ(entry[1], next[channel]);
            EXPECT_EQ(entry[2], next[channel]);
            ++next[channel];
        }
    EXPECT_EQ(next, (std::vector<std::uint64_t>{0, 500, 500, 500, 500}));
}
