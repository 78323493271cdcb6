/*
 * Turns the first resolve or reject of a page call into a JSON envelope and hands it to the
 * outbox; the destructor rejects a call still unanswered.
 */
#include "shell/gtk/web_responder.h"
#include "platform/json.h"

namespace shell::gtk {

WebResponder::WebResponder(std::shared_ptr<WebOutbox> outbox, WebKitScriptMessageReply* reply,
                           std::map<std::uint64_t, std::shared_ptr<Channel>> channels)
    : outbox_(std::move(outbox)), reply_(reply), channels_(std::move(channels)) {}

WebResponder::~WebResponder() {
    // A call must never hang the page, even when a command forgot to answer.
    if (!answered_.load()) settle(false, Json("the command ended without an answer"));
}

void WebResponder::resolve(Json value) { settle(true, std::move(value)); }
void WebResponder::reject(Json error) { settle(false, std::move(error)); }

void WebResponder::settle(bool ok, Json value) {
    // The exchange lets one answer through, even from two threads; later ones are dropped.
    if (answered_.exchange(true)) return;
    Json counts = Json::object();
    for (const auto& [id, channel] : channels_) counts[std::to_string(id)] = channel->sent();
    Json envelope = {{"ok", ok}, {ok ? "value" : "error", std::move(value)}, {"channels", std::move(counts)}};
    // Invalid UTF-8 becomes the replacement character here, where the default handler would throw.
    outbox_->reply(reply_.release(), envelope.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace shell::gtk
