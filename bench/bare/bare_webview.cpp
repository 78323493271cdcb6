// The baseline for the shell benchmarks: a bare WebKitGTK window showing a static
// page, with an immediate-reply script message handler and a flood of messages
// handed to the page in batches by evaluate_javascript. No Larkspire code.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

// Shows a local page in one web view and answers the script messages it sends to the handler named
// bare. main resolves the page's path and runs the application; activate then builds the context,
// the content manager and the view, in that order because the view takes the other two at
// construction. The view is kept in this file-level pointer since the signal handlers are
// connected without user data: on_message evaluates scripts in it, and an automation session is
// given it.
static WebKitWebView* view;

// {cmd: "ping"} answers at once; {cmd: "flood", n} first evaluates n messages
// in batches of 1,000, then answers.
static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    JSCValue* cmd = jsc_value_object_get_property(value, "cmd");
    gchar* name = jsc_value_to_string(cmd);
    if (g_strcmp0(name, "flood") == 0) {
        JSCValue* n_value = jsc_value_object_get_property(value, "n");
        const int n = jsc_value_to_int32(n_value);
        g_object_unref(n_value);
        // The inner bound trims the last batch: n = 2500 gives batches starting at 0, 1000 and
        // 2000, the last with 500 messages. With n at zero or below nothing is evaluated.
        for (int start = 0; start < n; start += 1000) {
            std::string script = "window.deliver([";
            for (int i = start; i < n && i < start + 1000; ++i) {
                if (i > start) script += ',';
                script += "[1," + std::to_string(i) + ",{\"event\":\"progress\",\"progress\":" +
                          std::to_string(i % 100) + ",\"message\":\"working\"}]";
            }
            script += "])";
            // The call returns before the script has run. No callback is given, so the reply below
            // does not wait for the page to take the messages.
            webkit_web_view_evaluate_javascript(view, script.data(), script.size(), nullptr, nullptr, nullptr,
                                                nullptr, nullptr);
        }
    }
    g_free(name);
    g_object_unref(cmd);
    JSCValue* answer = jsc_value_new_boolean(jsc_value_get_context(value), TRUE);
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
}

static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer) { return view; }

static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), nullptr);
}

static void activate(GtkApplication* app, gpointer page) {
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The name must match the detail after the double colon in the signal below.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(on_message), nullptr);
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                        "is-controlled-by-automation", TRUE, nullptr));
    GtkWidget* window = gtk_application_window_new(app);
    gtk_window_set_default_size(GTK_WINDOW(window), 1100, 760);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gchar* uri = g_filename_to_uri(static_cast<const char*>(page), nullptr, nullptr);
    webkit_web_view_load_uri(view, uri);
    g_free(uri);
    gtk_widget_show_all(window);
}

int main(int argc, char** argv) {
    // The page lies beside the program.
    gchar* dir = g_path_get_dirname(g_file_read_link("/proc/self/exe", nullptr));
    gchar* page = g_build_filename(dir, "bare_page.html", nullptr);
    GtkApplication* app = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
    g_signal_connect(app, "activate", G_CALLBACK(activate), page);
    // GTK gets the program name alone, so it parses no options from the command line.
    char* args[] = {argv[0], nullptr};
    int status = g_application_run(G_APPLICATION(app), 1, args);
    // Freed only after the run ends, because activate reads it as its user data.
    g_free(page);
    g_free(dir);
    return status;
}
