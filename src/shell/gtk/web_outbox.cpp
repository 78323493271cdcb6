#include "shell/gtk/web_outbox.h"

#include "shell/boundary.h"
#include "shell/gtk/gobject_ptr.h"

namespace shell::gtk {

namespace {
constexpr std::size_t batch_limit = 1000;  // messages per call

// One constant function body for every batch: the page compiles it once. A
// script text of its own per batch would be compiled, and kept, every time.
constexpr const char* deliver_body = "window.__larkspire_ipc&&window.__larkspire_ipc.deliver(JSON.parse(batch))";
}  // namespace

WebOutbox::WebOutbox() = default;

WebOutbox::~WebOutbox() {
    for (auto& item : items_)
        if (item.reply) webkit_script_message_reply_unref(item.reply);
    if (context_) g_object_unref(context_);
}

void WebOutbox::attach(WebKitWebView* view) { view_ = view; }

void WebOutbox::use_context(JSCContext* context) {
    if (context_ == context) return;
    if (context_) g_object_unref(context_);
    context_ = JSC_CONTEXT(g_object_ref(context));
}

void WebOutbox::detach() {
    view_ = nullptr;
    std::lock_guard lock(mutex_);
    in_flight_ = 0;
}

void WebOutbox::deliver(std::uint64_t channel, std::uint64_t sequence, std::string json_text) {
    queue(Item{channel, sequence, std::move(json_text), nullptr});
}

void WebOutbox::reply(WebKitScriptMessageReply* reply, std::string envelope) {
    if (std::this_thread::get_id() == main_thread_) {
        std::unique_lock lock(mutex_);
        if (items_.empty() && !in_flight_ && !scheduled_) {
            // Nothing is ahead of this answer: give it at once.
            lock.unlock();
            answer(reply, envelope);
            return;
        }
    }
    queue(Item{0, 0, std::move(envelope), reply});
}

void WebOutbox::queue(Item item) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
    schedule_locked();
}

void WebOutbox::schedule_locked() {
    if (scheduled_ || in_flight_) return;
    scheduled_ = true;
    // Always a later turn of the main loop, also when called on the main thread.
    // The outbox lives as long as the program, so the raw pointer stays valid.
    g_idle_add_full(G_PRIORITY_DEFAULT, flush_cb, this, nullptr);
}

gboolean WebOutbox::flush_cb(gpointer self) {
    at_boundary([&] { static_cast<WebOutbox*>(self)->flush(); },
                [](const std::string& what) { g_warning("messages to the page failed: %s", what.c_str()); });
    return G_SOURCE_REMOVE;
}

void WebOutbox::evaluated_cb(GObject* view, GAsyncResult* result, gpointer self) {
    // The page may have failed the script (for one, before the bridge loaded);
    // the outcome changes nothing here.
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
    if (value) g_object_unref(value);
    auto* outbox = static_cast<WebOutbox*>(self);
    std::lock_guard lock(outbox->mutex_);
    if (outbox->in_flight_ > 0) --outbox->in_flight_;
    if (!outbox->items_.empty()) outbox->schedule_locked();
}

void WebOutbox::answer(WebKitScriptMessageReply* reply, const std::string& envelope) {
    if (!context_) context_ = jsc_context_new();
    // The page parses the envelope itself.
    JSCValue* value = jsc_value_new_string(context_, envelope.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(reply);
}

void WebOutbox::flush() {
    std::vector<Item> items;
    {
        std::lock_guard lock(mutex_);
        scheduled_ = false;
        if (in_flight_) return;
        items.swap(items_);
    }
    // Messages, up to the first answer, go now; an answer waits until the
    // messages before it have been evaluated.
    std::size_t end = 0;
    while (end < items.size() && !items[end].reply) ++end;
    if (end == 0) {
        // answers first in line need no evaluation
        std::size_t answers = 0;
        while (answers < items.size() && items[answers].reply) {
            answer(items[answers].reply, items[answers].text);
            ++answers;
        }
        items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(answers));
    } else {
        // Batches of a bounded size: the page parses many small arrays much
        // faster than one huge one.
        for (std::size_t first = 0; first < end; first += batch_limit) {
            const std::size_t last = std::min(end, first + batch_limit);
            std::size_t bytes = 64;
            for (std::size_t i = first; i < last; ++i) bytes += items[i].text.size() + 32;
            // The batch travels as JSON text: the page's JSON parser reads it
            // much faster than the script parser would read the same array as code.
            std::string batch;
            batch.reserve(bytes);
            batch = "[";
            for (std::size_t i = first; i < last; ++i) {
                if (i > first) batch += ',';
                batch += '[';
                batch += std::to_string(items[i].channel);
                batch += ',';
                batch += std::to_string(items[i].sequence);
                batch += ',';
                batch += items[i].text;
                batch += ']';
            }
            batch += "]";
            if (!view_) continue;
            {
                std::lock_guard lock(mutex_);
                ++in_flight_;
            }
            // messages are written as strict JSON, so this only guards the call
            if (!g_utf8_validate(batch.data(), static_cast<gssize>(batch.size()), nullptr)) {
                GCharPtr valid(g_utf8_make_valid(batch.data(), static_cast<gssize>(batch.size())));
                batch = valid.get();
            }
            GVariantBuilder args;
            g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(&args, "{sv}", "batch", g_variant_new_string(batch.c_str()));
            webkit_web_view_call_async_javascript_function(
                view_, deliver_body, -1,
                g_variant_builder_end(&args), nullptr, nullptr, nullptr, evaluated_cb, this);
        }
        items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(end));
    }
    // What was not sent now goes back to the front of the queue.
    std::lock_guard lock(mutex_);
    if (!items.empty()) items_.insert(items_.begin(), std::make_move_iterator(items.begin()),
                                      std::make_move_iterator(items.end()));
    if (!items_.empty()) schedule_locked();
}

}  // namespace shell::gtk
