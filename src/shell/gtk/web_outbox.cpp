#include "shell/gtk/web_outbox.h"

#include <memory>

#include "bridge/contract.h"
#include "shell/boundary.h"

namespace shell::gtk {

namespace {

// One constant function body for every batch: the page compiles it once. A
// script text of its own per batch would be compiled, and kept, every time.
const std::string& deliver_body() {
    static const std::string body = [] {
        const std::string ipc = "window." + std::string(bridge::ipc_global);
        return ipc + "&&" + ipc + "." + std::string(bridge::ipc_deliver) + "(JSON.parse(batch))";
    }();
    return body;
}

using ReplyRef = std::shared_ptr<WebKitScriptMessageReply>;

}  // namespace

WebOutbox::WebOutbox()
    : PageOutbox({// The outbox lives as long as the program, so the raw pointer stays valid.
                  [this] { g_idle_add_full(G_PRIORITY_DEFAULT, flush_cb, this, nullptr); },
                  [this](std::string batch) { return send(std::move(batch)); }}) {}

void WebOutbox::attach(WebKitWebView* view) { view_ = view; }

void WebOutbox::detach() {
    view_ = nullptr;
    PageOutbox::detach();
}

void WebOutbox::use_context(JSCContext* context) {
    if (context_.get() == context) return;
    context_.reset(JSC_CONTEXT(g_object_ref(context)));
}

void WebOutbox::reply(WebKitScriptMessageReply* reply, std::string envelope) {
    // Held by the queued answer, so an answer never given still lets go of it.
    ReplyRef held(reply, webkit_script_message_reply_unref);
    answer([this, held, envelope = std::move(envelope)] { give(held.get(), envelope); });
}

gboolean WebOutbox::flush_cb(gpointer self) {
    at_boundary([&] { static_cast<WebOutbox*>(self)->flush(); },
                [](const std::string& what) { g_warning("messages to the page failed: %s", what.c_str()); });
    return G_SOURCE_REMOVE;
}

void WebOutbox::evaluated_cb(GObject* view, GAsyncResult* result, gpointer self) {
    // The page may have failed the script (for one, before the bridge loaded);
    // the outcome changes nothing here.
    GObjectPtr<JSCValue> value(
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr));
    static_cast<WebOutbox*>(self)->batch_done();
}

bool WebOutbox::send(std::string batch) {
    if (!view_) return false;
    // messages are written as strict JSON, so this only guards the call
    if (!g_utf8_validate(batch.data(), static_cast<gssize>(batch.size()), nullptr)) {
        GCharPtr valid(g_utf8_make_valid(batch.data(), static_cast<gssize>(batch.size())));
        batch = valid.get();
    }
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "batch", g_variant_new_string(batch.c_str()));
    webkit_web_view_call_async_javascript_function(view_, deliver_body().c_str(), -1, g_variant_builder_end(&args),
                                                   nullptr, nullptr, nullptr, evaluated_cb, this);
    return true;
}

void WebOutbox::give(WebKitScriptMessageReply* reply, const std::string& envelope) {
    if (!context_) context_.reset(jsc_context_new());
    // The page parses the envelope itself.
    GObjectPtr<JSCValue> value(jsc_value_new_string(context_.get(), envelope.c_str()));
    webkit_script_message_reply_return_value(reply, value.get());
}

}  // namespace shell::gtk
