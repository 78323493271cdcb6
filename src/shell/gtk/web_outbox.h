#pragma once
// Carries channel messages and call answers to the page, in the order they were
// queued. Any thread queues; the main loop flushes, coalescing consecutive
// messages into one script evaluation (one evaluation per message would cap
// throughput at the cost of a script call each).

#include <webkit2/webkit2.h>

#include <mutex>
#include <string>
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
    // Answers a page call with an envelope (compact JSON text); takes over `reply`.
    void reply(WebKitScriptMessageReply* reply, std::string envelope);

private:
    struct Item {
        std::uint64_t channel = 0;
        std::uint64_t sequence = 0;
        std::string text;                         // message or envelope
        WebKitScriptMessageReply* reply = nullptr;  // set for answers
    };

    void queue(Item item);
    static gboolean flush_cb(gpointer self);
    void flush();

    std::mutex mutex_;
    std::vector<Item> items_;
    bool scheduled_ = false;
    WebKitWebView* view_ = nullptr;  // weak; cleared by detach
    JSCContext* context_ = nullptr;  // makes reply values
};

}  // namespace shell::gtk
