#pragma once
// Carries channel messages and call answers to the page, in the order they were
// queued. Any thread queues; the event loop sends. Consecutive messages travel
// as one batch, and a new batch starts only when the previous one has been
// handed over, so under load the batches grow instead of the number of calls
// (each call into the page has a fixed cost; one per message would cap
// throughput). An answer waits until the messages queued before it are over.
//
// The web view backend gives it two hooks: one that runs flush() on the event
// loop later, and one that hands a batch to the page.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/channel.h"

namespace shell {

class PageOutbox : public Outbox {
public:
    struct Hooks {
        // Runs flush() on the event-loop thread, at a later turn of its loop.
        std::function<void()> wake;
        // Hands one batch to the page: the JSON text of [[channel, sequence,
        // message], ...]. True when it went: batch_done() follows once the page
        // has it. False when there is no page; the batch is dropped.
        std::function<bool(std::string batch)> send_batch;
    };

    // Messages per batch: the page parses many small arrays much faster than one huge one.
    static constexpr std::size_t batch_limit = 1000;

    // Made on the event-loop thread.
    explicit PageOutbox(Hooks hooks);

    void deliver(std::uint64_t channel, std::uint64_t sequence, std::string json_text) override;
    // Queues an answer: `give` answers the call, on the event-loop thread, once
    // everything queued before it is over. On that thread, with nothing ahead
    // of it, it answers at once.
    void answer(std::function<void()> give);

    // On the event-loop thread.
    void flush();
    void batch_done();
    // The page is gone: no batch is on its way any more.
    void detach();

private:
    struct Item {
        std::uint64_t channel = 0;
        std::uint64_t sequence = 0;
        std::string text;           // a message
        std::function<void()> give;  // set for answers
    };

    void queue(Item item);
    void schedule_locked();
    static std::string batch_text(const std::vector<Item>& items, std::size_t first, std::size_t last);

    Hooks hooks_;
    std::mutex mutex_;
    std::vector<Item> items_;
    bool scheduled_ = false;      // a flush is due on the event loop
    std::size_t in_flight_ = 0;   // batches the page has not taken yet
    const std::thread::id loop_thread_ = std::this_thread::get_id();
};

}  // namespace shell
