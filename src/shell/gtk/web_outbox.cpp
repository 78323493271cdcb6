#include "shell/gtk/web_outbox.h"

namespace shell::gtk {

WebOutbox::WebOutbox() = default;

WebOutbox::~WebOutbox() {
    for (auto& item : items_)
        if (item.reply) webkit_script_message_reply_unref(item.reply);
    if (context_) g_object_unref(context_);
}

void WebOutbox::attach(WebKitWebView* view) { view_ = view; }
void WebOutbox::detach() { view_ = nullptr; }

void WebOutbox::deliver(std::uint64_t channel, std::uint64_t sequence, std::string json_text) {
    queue(Item{channel, sequence, std::move(json_text), nullptr});
}

void WebOutbox::reply(WebKitScriptMessageReply* reply, std::string envelope) {
    queue(Item{0, 0, std::move(envelope), reply});
}

void WebOutbox::queue(Item item) {
    {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(item));
        if (scheduled_) return;
        scheduled_ = true;
    }
    // Always a later turn of the main loop, also when called on the main thread,
    // so messages queued meanwhile go in the same batch. The outbox lives as long
    // as the program, so the raw pointer stays valid.
    g_idle_add_full(G_PRIORITY_DEFAULT, flush_cb, this, nullptr);
}

gboolean WebOutbox::flush_cb(gpointer self) {
    static_cast<WebOutbox*>(self)->flush();
    return G_SOURCE_REMOVE;
}

void WebOutbox::flush() {
    std::vector<Item> items;
    {
        std::lock_guard lock(mutex_);
        items.swap(items_);
        scheduled_ = false;
    }
    std::string script;
    auto send_script = [&] {
        if (script.empty()) return;
        script += "])";
        if (view_)
            webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
        script.clear();
    };
    for (auto& item : items) {
        if (item.reply) {
            send_script();  // messages before the answer stay before it
            if (!context_) context_ = jsc_context_new();
            JSCValue* value = jsc_value_new_from_json(context_, item.text.c_str());
            webkit_script_message_reply_return_value(item.reply, value);
            g_object_unref(value);
            webkit_script_message_reply_unref(item.reply);
            continue;
        }
        if (script.empty()) {
            script.reserve(64 + items.size() * (item.text.size() + 16));
            script = "window.__larkspire_ipc&&window.__larkspire_ipc.deliver([";
        } else {
            script += ',';
        }
        script += '[';
        script += std::to_string(item.channel);
        script += ',';
        script += std::to_string(item.sequence);
        script += ',';
        script += item.text;
        script += ']';
    }
    send_script();
}

}  // namespace shell::gtk
