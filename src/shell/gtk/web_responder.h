#pragma once
// Answers one page call through WebKit's script-message reply, as the JSON text
// of an envelope {ok, value | error, channels: {id: messages sent}} so the page
// can wait for every channel message before it settles the call.

#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <memory>

#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/web_outbox.h"
#include "shell/invocation.h"

namespace shell::gtk {

class WebResponder : public shell::Responder {
public:
    // Takes over `reply`.
    WebResponder(std::shared_ptr<WebOutbox> outbox, WebKitScriptMessageReply* reply,
                 std::map<std::uint64_t, std::shared_ptr<Channel>> channels);
    ~WebResponder() override;

    void resolve(Json value) override;
    void reject(Json error) override;

private:
    void settle(bool ok, Json value);

    std::shared_ptr<WebOutbox> outbox_;
    GRef<WebKitScriptMessageReply, webkit_script_message_reply_unref> reply_;
    std::map<std::uint64_t, std::shared_ptr<Channel>> channels_;
    std::atomic<bool> answered_{false};
};

}  // namespace shell::gtk
