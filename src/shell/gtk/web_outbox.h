#pragma once
// Carries channel messages and call answers to the page, in the order they were
// queued. Any thread queues; the main loop sends. Consecutive messages travel in
// one script evaluation, and a new evaluation starts only when the previous one
// has finished, so under load the batches grow instead of the number of calls
// (each evaluation has a fixed cost; one per message would cap throughput).

#include <webkit2/webkit2.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/channel.h"

namespace shell::gtk {

class WebOutbox : public shell::Outbox {
public:
    WebOutbox();
    ~WebOutbox() override;

    // The web view that receives messages; main thread only.
    void attach(WebKitWebView* view);
    void detach();

    void deliver(std::uint64_t channel, std::uint64_t sequence, std::string json_text) override;
    // The script context that page calls arrive in; answers are made in it too.
    void use_context(JSCContext* context);
    // Answers a page call with an envelope (compact JSON text); takes over `reply`.
    void reply(WebKitScriptMessageReply* reply, std::string envelope);

private:
    struct Item {
        std::uint64_t channel = 0;
        std::uint64_t sequence = 0;
        std::string text;                           // message or envelope
        WebKitScriptMessageReply* reply = nullptr;  // set for answers
    };

    void queue(Item item);
    void schedule_locked();
    static gboolean flush_cb(gpointer self);
    static void evaluated_cb(GObject* view, GAsyncResult* result, gpointer self);
    void flush();
    void answer(WebKitScriptMessageReply* reply, const std::string& envelope);

    std::mutex mutex_;
    std::vector<Item> items_;
    bool scheduled_ = false;   // a flush is due on the main loop
    std::size_t in_flight_ = 0;  // evaluations that have not finished yet
    WebKitWebView* view_ = nullptr;  // weak; cleared by detach
    JSCContext* context_ = nullptr;  // makes reply values
    const std::thread::id main_thread_ = std::this_thread::get_id();
};

}  // namespace shell::gtk
