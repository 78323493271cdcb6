#pragma once
// The page outbox on WebKit: batches go to the page as the argument of one
// constant page function, answers through WebKit's script-message replies.

#include <webkit2/webkit2.h>

#include <string>

#include "shell/gtk/gobject_ptr.h"
#include "shell/page_outbox.h"

namespace shell::gtk {

class WebOutbox : public shell::PageOutbox {
public:
    // On the main thread. The outbox lives as long as the program.
    WebOutbox();

    // The web view that receives messages; main thread only.
    void attach(WebKitWebView* view);
    void detach();

    // The script context that page calls arrive in; answers are made in it too.
    void use_context(JSCContext* context);
    // Answers a page call with an envelope (compact JSON text); takes over `reply`.
    void reply(WebKitScriptMessageReply* reply, std::string envelope);

private:
    static gboolean flush_cb(gpointer self);
    static void evaluated_cb(GObject* view, GAsyncResult* result, gpointer self);
    bool send(std::string batch);
    void give(WebKitScriptMessageReply* reply, const std::string& envelope);

    WebKitWebView* view_ = nullptr;  // weak; cleared by detach
    GObjectPtr<JSCContext> context_;  // makes reply values
};

}  // namespace shell::gtk
