/*
 * Runs the application's single window. The first activation builds the asset server, the web
 * context, the content manager, the view and the window, in that order because later steps use
 * what earlier ones made. Page files are answered through a custom URI scheme; page calls arrive
 * as script messages, are checked, get a responder and go to the App. The GLib callbacks are
 * static functions that get the Impl as user data, and building, hooks and page traffic run inside
 * at_boundary with a handler for the failure's text. How the run ended is gathered in outcome,
 * which run returns after the main loop.
 */
#include "shell/gtk/webkit_shell.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>

#include "bridge/contract.h"
#include "platform/json_reader.h"
#include "platform/paths.h"
#include "shell/boundary.h"
#include "shell/channel.h"
#include "shell/gtk/asset_server.h"
#include "shell/gtk/file_drops.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/gtk_window_services.h"
#include "shell/gtk/renderer_choice.h"
#include "shell/gtk/web_outbox.h"
#include "shell/gtk/web_responder.h"
#include "shell/page_files.h"
#include "platform/json.h"

namespace shell::gtk {

namespace {

constexpr std::string_view invalid_call = "invalid call: expected {cmd: text, args: object}";

// The page writes a call's arguments nested deeper than the cut as an empty list
// (its writer would run out of stack); a call that deep must stay one the reader
// refuses, so the page changes no call that is served.
static_assert(bridge::call_depth_cut > lk::json_depth_limit);

// The policy with the asset server's origin in place of "{asset}".
std::string fill_policy(std::string policy, const std::string& asset_origin) {
    const std::string placeholder = "{asset}";
    // The search resumes behind the inserted origin, so the loop ends even if that text held the
    // placeholder itself. With "O" as the origin, "img {asset} media {asset}" becomes "img O media
    // O".
    for (auto pos = policy.find(placeholder); pos != std::string::npos;
         pos = policy.find(placeholder, pos + asset_origin.size()))
        policy.replace(pos, placeholder.size(), asset_origin);
    return policy;
}

// "scheme://host[:port]" of an address, or "" when it has no host.
std::string origin_of(const char* uri) {
    if (!uri) return {};
    GRef<GUri, g_uri_unref> parsed(g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr));
    if (!parsed) return {};
    std::string origin;
    if (g_uri_get_host(parsed.get())) {
        origin = std::string(g_uri_get_scheme(parsed.get())) + "://" + g_uri_get_host(parsed.get());
        if (g_uri_get_port(parsed.get()) > 0) origin += ":" + std::to_string(g_uri_get_port(parsed.get()));
    }
    return origin;
}

// Answers nothing: for calls the shell makes on the page's behalf.
class IgnoringResponder : public Responder {
public:
    void resolve(Json) override {}
    void reject(Json error) override {
        // Nobody waits for this answer, so an error that is text goes to the log and any other
        // JSON value is dropped.
        if (error.is_string()) g_warning("%s", error.get<std::string>().c_str());
    }
};

// The asset server's limits; tests shorten how long it waits for a request
// (LARKSPIRE_ASSET_IDLE_SECONDS).
ConnectionLimits asset_limits() {
    ConnectionLimits limits;
    if (const char* seconds = g_getenv("LARKSPIRE_ASSET_IDLE_SECONDS")) {
        const double value = g_ascii_strtod(seconds, nullptr);
        // A value outside the range leaves the default in place, and text with no leading number
        // parses as 0 and is ignored the same way. "0.25" gives 250 milliseconds.
        if (value > 0 && value <= 3600) limits.idle = std::chrono::milliseconds(static_cast<long>(value * 1000));
    }
    return limits;
}

}  // namespace

// The state of one shell together with the callbacks that work on it. Signals hold a raw pointer
// to it, so it must stay in place for as long as the application can emit them.
struct WebKitShell::Impl {
    ShellConfig config;
    App& app;
    std::shared_ptr<WebOutbox> outbox;
    ShellHooks hooks;

    GObjectPtr<GtkApplication> gapp;
    GtkWidget* window = nullptr;      // the application's
    // Borrowed: the window holds the reference, and on_window_destroyed clears the pointer.
    WebKitWebView* view = nullptr;    // the window's
    GObjectPtr<WebKitWebContext> context;
    std::unique_ptr<AssetServer> assets;
    std::unique_ptr<GtkWindowServices> services;
    std::string policy;
    std::string origin;
    // Written by fail and by the restart callback while the main loop runs; run adds the loop's
    // status at the end.
    RunOutcome outcome;
    // Set as the last step of a successful build; it tells the first activation from the later
    // ones.
    bool built = false;

    Impl(ShellConfig c, App& a, std::shared_ptr<WebOutbox> o, ShellHooks h)
        : config(std::move(c)), app(a), outbox(std::move(o)), hooks(std::move(h)),
          origin(config.scheme + "://localhost") {}

    // Records the failure before quitting, so that run returns 101 and not the main loop's own
    // status. It does return, so the caller has to stop by itself, as build does.
    void fail(const std::string& message) {
        outcome.exit_code = 101;
        outcome.fatal_error = message;
        g_application_quit(G_APPLICATION(gapp.get()));
    }

    bool own_address(const char* uri) const {
        if (!uri) return false;
        std::string_view u(uri);
        return u == origin || u.rfind(origin + "/", 0) == 0 || u == "about:blank" || u == "about:srcdoc";
    }

    // Read from the view at each call, so an invocation carries the address shown at that moment;
    // it is empty while the view has none.
    std::string page_origin() const { return origin_of(webkit_web_view_get_uri(view)); }

    // ---- building the window ------------------------------------------------

    void build() {
        // The server has to run before anything else is made: its origin goes into the policy and
        // its addresses into the page's config script. If it does not start, the run ends and
        // built stays false.
        assets = std::make_unique<AssetServer>(app.asset_scope(), config.page_files, asset_limits());
        if (auto started = assets->start(); !started) return fail(started.error());
        policy = fill_policy(config.policy, assets->origin());
        make_context();
        GObjectPtr<WebKitUserContentManager> content = make_content_manager();
        make_view(content.get());
        make_window();

        // The hook runs when the window services and the outbox are in place but before the page
        // loads, so what it prepares is there for the page's first call. Its failure is logged,
        // not passed to fail.
        if (hooks.setup) run_hook(hooks.setup);
        const std::string start = origin + "/" + config.window.page;
        webkit_web_view_load_uri(view, start.c_str());
        gtk_widget_show_all(window);
        built = true;
    }

    // The web context: the page's storage under the program's data folder (kept
    // in memory when there is none), the page scheme, automation when asked for.
    void make_context() {
        GObjectPtr<WebKitWebsiteDataManager> data;
        if (auto base = lk::data_home()) {
            const std::string dir = (*base / config.identifier / "webview").string();
            const std::string cache = (*base / config.identifier / "webview" / "cache").string();
            data.reset(webkit_website_data_manager_new("base-data-directory", dir.c_str(), "base-cache-directory",
                                                       cache.c_str(), nullptr));
        } else {
            data.reset(webkit_website_data_manager_new_ephemeral());
        }
        context.reset(webkit_web_context_new_with_website_data_manager(data.get()));
        // One page and local files: no memory spent on caching pages for later visits.
        webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

        // This permits automation sessions on the context. The view must also be created as
        // controlled by automation, which make_view does from the same setting, before a session
        // can be given it.
        if (config.automation) {
            webkit_web_context_set_automation_allowed(context.get(), TRUE);
            g_signal_connect(context.get(), "automation-started", G_CALLBACK(on_automation_started), this);
        }
        // Registered before build loads the start address, which uses this scheme and is answered
        // by on_page_request.
        webkit_web_context_register_uri_scheme(context.get(), config.scheme.c_str(), on_page_request, this, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
        // Marking the scheme secure makes WebKit treat the page like one from a secure origin, and
        // marking it CORS-enabled lets cross-origin requests to it be made under the CORS rules.
        webkit_security_manager_register_uri_scheme_as_secure(security, config.scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, config.scheme.c_str());
    }

    // The page's calls arrive through the message handler; the page's config is
    // set before its first script runs.
    GObjectPtr<WebKitUserContentManager> make_content_manager() {
        GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
        const std::string handler(bridge::message_handler);
        webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), handler.c_str(), nullptr);
        // The handler's name is the detail of the signal, so only messages posted to that handler
        // reach on_page_call. Both must be the same text.
        g_signal_connect(content.get(), ("script-message-with-reply-received::" + handler).c_str(),
                         G_CALLBACK(on_page_call), this);
        // The only thing the shell tells the page up front: where local files and
        // the page's own media are shown.
        const Json page_config = {{bridge::config_asset_base, assets->base_url()},
                                  {bridge::config_page_media_base, assets->page_media_base()}};
        // The JSON text serves directly as a JavaScript object literal. The freeze keeps page
        // scripts from changing the two addresses in the object.
        const std::string config_script =
            "window." + std::string(bridge::config_global) + "=Object.freeze(" + page_config.dump() + ");";
        // The pattern, together with the top-frame setting, keeps the config away from other
        // origins and from nested frames. The list has to end in null.
        const std::string allowed = origin + "/*";
        const gchar* allow_list[] = {allowed.c_str(), nullptr};
        GRef<WebKitUserScript, webkit_user_script_unref> script(webkit_user_script_new(
            config_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
            allow_list, nullptr));
        webkit_user_content_manager_add_script(content.get(), script.get());
        return content;
    }

    void make_view(WebKitUserContentManager* content) {
        // The view takes its own references to the settings, the context and the content manager,
        // so the local owners here and in build may let go afterwards.
        GObjectPtr<WebKitSettings> settings(webkit_settings_new());
        webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
        // The mere presence of either variable turns its switch on, even when its value is empty
        // or "0".
        webkit_settings_set_enable_developer_extras(settings.get(), g_getenv("LARKSPIRE_DEVTOOLS") != nullptr);
        webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(),
                                                                    g_getenv("LARKSPIRE_CONSOLE") != nullptr);

        // The view is floating until the window takes it.
        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "user-content-manager",
                                            content, "settings", settings.get(), "is-controlled-by-automation",
                                            config.automation ? TRUE : FALSE, nullptr));
        g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
        g_signal_connect(view, "create", G_CALLBACK(on_create), this);
        g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    }

    // The window around the view, with what the page reaches through it: the
    // window services, file drops and the outbox.
    void make_window() {
        window = gtk_application_window_new(gapp.get());
        auto* win = GTK_WINDOW(window);
        gtk_window_set_title(win, config.window.title.c_str());
        gtk_window_set_default_size(win, config.window.width, config.window.height);
        GdkGeometry hints{};
        hints.min_width = config.window.min_width;
        hints.min_height = config.window.min_height;
        // The mask names the minimum size alone, so the other fields of the zeroed structure are
        // not read.
        gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
        gtk_window_set_resizable(win, config.window.resizable);
        set_icon(win);
        // Adding the view sinks its floating reference, and from here on it lives and dies with
        // the window.
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), this);
        // window.close() from the page or from automation closes the window.
        g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);

        // The flag is set before the quit so that run can return it. Nothing here starts a new
        // process; the quit only ends the main loop.
        services = std::make_unique<GtkWindowServices>(win, [this] {
            outcome.restart = true;
            g_application_quit(G_APPLICATION(gapp.get()));
        });
        // The App gets a borrowed pointer, which on_window_destroyed takes back by passing null.
        app.set_window_services(services.get());
        watch_file_drops(GTK_WIDGET(view), [this](const DropEvent& e) {
            at_boundary([&] { report_file_drop(app, e.phase, e.paths, e.x, e.y); },
                        [](const std::string& what) { g_warning("a file drop failed: %s", what.c_str()); });
        });
        outbox->attach(view);
    }

    void set_icon(GtkWindow* win) {
        // The icon is optional: without page files or a path nothing happens, and a missing or
        // unreadable image is logged while the window is still built.
        if (!config.page_files || config.icon_path.empty()) return;
        auto bytes = read_page_file(*config.page_files, config.icon_path);
        if (!bytes) {
            g_warning("could not load the window icon: no page file %s", config.icon_path.c_str());
            return;
        }
        GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
        // The size must be set before the first write, because the loader ignores it once the
        // image's own size is known. The picture is scaled to 128 by 128 whatever its proportions.
        gdk_pixbuf_loader_set_size(loader.get(), 128, 128);
        GError* error = nullptr;
        // Closing is part of the check, since a truncated image may only be noticed there. It is
        // skipped after a failed write, so at most one of the two calls fills in the error.
        bool ok = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes->data()), bytes->size(),
                                          &error) &&
                  gdk_pixbuf_loader_close(loader.get(), &error);
        GErrorPtr owned(error);
        if (ok) {
            // The pixbuf belongs to the loader; the window takes its own reference, so the loader
            // can go.
            gtk_window_set_icon(win, gdk_pixbuf_loader_get_pixbuf(loader.get()));
        } else {
            gdk_pixbuf_loader_close(loader.get(), nullptr);
            g_warning("could not load the window icon: %s", owned ? owned->message : "unknown format");
        }
    }

    // ---- signals ------------------------------------------------------------

    static void on_activate(GApplication*, gpointer self) {
        auto* impl = static_cast<Impl*>(self);
        // Activation comes at startup and again when another launch is forwarded to this instance.
        // The first one builds, later ones run the second-instance hook. After a failed build the
        // exit code is no longer 0, so an activation that arrives before the application ends does
        // not build again.
        if (!impl->built) {
            if (impl->outcome.exit_code == 0)
                at_boundary([&] { impl->build(); }, [&](const std::string& what) { impl->fail(what); });
            return;
        }
        if (impl->hooks.on_second_instance) impl->run_hook(impl->hooks.on_second_instance);
    }

    // GApplication emits this after the main loop has ended, whether the window was closed or a
    // quit was asked for, so the exit hook may run when the window is already gone.
    static void on_shutdown(GApplication*, gpointer self) {
        auto* impl = static_cast<Impl*>(self);
        if (impl->hooks.on_exit) impl->run_hook(impl->hooks.on_exit);
    }

    void run_hook(const std::function<void(App&)>& hook) {
        at_boundary([&] { hook(app); }, [](const std::string& what) { g_warning("%s", what.c_str()); });
    }

    // GLib calls this from the main loop and not from the signal handler itself, so ordinary GLib
    // calls are allowed. Keeping the source means that a second SIGTERM or SIGINT lands here too.
    static gboolean on_quit_signal(gpointer self) {
        g_application_quit(G_APPLICATION(static_cast<Impl*>(self)->gapp.get()));
        return G_SOURCE_CONTINUE;
    }

    // Cuts the ties to a view that is about to go: the outbox then refuses to send batches, and
    // the App no longer reaches the window services. The services object itself stays until the
    // Impl is destroyed.
    static void on_window_destroyed(GtkWidget*, gpointer self) {
        auto* impl = static_cast<Impl*>(self);
        impl->outbox->detach();
        impl->app.set_window_services(nullptr);
        impl->view = nullptr;
    }

    static void on_page_request(WebKitURISchemeRequest* request, gpointer self) {
        auto* impl = static_cast<Impl*>(self);
        // Nothing can fail once the request is finished, so a failure always answers it.
        at_boundary([&] { impl->answer_page_request(request); },
                    [&](const std::string& what) {
                        GErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_FAILED, "%s", what.c_str()));
                        webkit_uri_scheme_request_finish_error(request, error.get());
                    });
    }

    // Answers one request of the page-file scheme; true once it is answered.
    void answer_page_request(WebKitURISchemeRequest* request) {
        GRef<GUri, g_uri_unref> uri(g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr));
        const bool ours = uri && g_strcmp0(g_uri_get_host(uri.get()), "localhost") == 0;
        const std::string path = uri && g_uri_get_path(uri.get()) ? g_uri_get_path(uri.get()) : "";
        // Another host, an address that cannot be parsed and a configuration without page files
        // all end in the same not-found error. The path of an accepted request is passed on still
        // percent-encoded.
        if (!ours || !config.page_files) {
            GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown page origin"));
            webkit_uri_scheme_request_finish_error(request, error.get());
            return;
        }
        PageResponse page = serve_page_file(*config.page_files, policy, path, origin);
        // WebKit may read the stream after this function has returned, so the body moves to a heap
        // string that the GBytes refers to without copying. Its free function deletes the string
        // when the last reference goes.
        auto* body = new std::string(std::move(page.body));
        GRef<GBytes, g_bytes_unref> bytes(g_bytes_new_with_free_func(
            body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body));
        GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
        GObjectPtr<WebKitURISchemeResponse> response(
            webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
        webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(page.status), nullptr);
        webkit_uri_scheme_response_set_content_type(response.get(), page.content_type.c_str());
        // The response takes over the headers.
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        // Appending keeps repeated names: a header listed twice is sent twice.
        for (const auto& [name, value] : page.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
        webkit_uri_scheme_response_set_http_headers(response.get(), headers);
        webkit_uri_scheme_request_finish_with_response(request, response.get());
    }

    static gboolean on_page_call(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                 gpointer self) {
        auto* impl = static_cast<Impl*>(self);
        // A reply never taken over is answered by WebKit itself when it goes.
        at_boundary([&] { impl->take_page_call(value, reply); },
                    [](const std::string& what) { g_warning("a page call failed: %s", what.c_str()); });
        // TRUE says that the message was handled, also after a failure; the answer itself may
        // follow later through the reply.
        return TRUE;
    }

    void take_page_call(JSCValue* value, WebKitScriptMessageReply* reply) {
        // This comes before any responder exists, because refusals are answers too and are made in
        // the same script context.
        outbox->use_context(jsc_value_get_context(value));
        // A call is JSON text (an object, converted here, is accepted too).
        GCharPtr text(jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0));
        auto parsed = text ? lk::read_json(text.get()) : lk::Result<Json>(lk::err(std::string(invalid_call)));
        // After a failed parse the message is a null value. Then cmd stays null and args becomes
        // an empty object, so the responder can still be built to carry the refusal.
        Json message = parsed ? std::move(*parsed) : Json();
        // The pointer refers into message, which must stay unchanged until the command's name is
        // read; args below is a copy. {"cmd":"x"} and {"cmd":"x","args":null} both run with an
        // empty object, while "args":[1] is refused.
        const Json* cmd = message.is_object() && message.contains("cmd") ? &message["cmd"] : nullptr;
        Json args = message.is_object() ? message.value("args", Json::object()) : Json::object();
        if (args.is_null()) args = Json::object();

        // Only the direct arguments are searched, so a channel nested deeper in an object or list
        // is not picked up. An id that occurs twice keeps one channel.
        std::map<std::uint64_t, std::shared_ptr<Channel>> channels;
        if (args.is_object())
            for (const auto& [key, v] : args.items())
                if (auto id = channel_id_of(v)) channels.emplace(*id, std::make_shared<Channel>(*id, outbox));

        // The responder takes over a reference, so it is given one of its own. The map is copied
        // but its channels are shared, which lets the responder count what the command sends
        // through the invocation. Created before the checks, it can answer for each way out of
        // this function.
        auto responder = std::make_shared<WebResponder>(outbox, webkit_script_message_reply_ref(reply), channels);
        // A text that is no JSON is refused with the reader's fault and its place.
        if (!parsed) {
            responder->reject(Json(parsed.error()));
            return;
        }
        if (!cmd || !cmd->is_string() || !args.is_object()) {
            responder->reject(Json(std::string(invalid_call)));
            return;
        }
        Invocation inv;
        inv.command = cmd->get<std::string>();
        inv.args = std::move(args);
        inv.window = config.window.label;
        inv.origin = page_origin();
        // The invocation now carries the only reference from here; if it is dropped without an
        // answer, the responder's destructor rejects the call.
        inv.responder = std::move(responder);
        inv.channels = std::move(channels);
        app.invoke(std::move(inv));
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self) {
        auto* impl = static_cast<Impl*>(self);
        // Responses keep WebKit's default handling. The cast below is valid only for navigation
        // and new-window decisions, so this test must come first.
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // The page's own addresses load only as a navigation, and do so even with Ctrl or Shift
        // held. Requested for a new window, they fall through and are ignored.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && impl->own_address(uri)) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        // Links meant for a new window (target _blank, or Ctrl/Shift held) open in
        // the system's default program, through the opener and its link scope.
        const guint mods = webkit_navigation_action_get_modifiers(action);
        const bool elsewhere = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                               (mods & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
        // Only a left click on a link without Alt or Meta is passed on, so a script cannot open
        // programs by merely changing the address. A Ctrl-click on an https link goes to the
        // opener; a plain click on one with no new-window target is ignored.
        if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
            webkit_navigation_action_get_mouse_button(action) == 1 && elsewhere &&
            (mods & (GDK_MOD1_MASK | GDK_META_MASK)) == 0 && uri) {
            GCharPtr scheme(g_uri_parse_scheme(uri));
            const std::string s = scheme ? scheme.get() : "";
            if (s == "http" || s == "https" || s == "mailto" || s == "tel") {
                // The request takes the same way through the App as a call from the page, with the
                // window's label and the page's origin, and nobody waits for its result.
                Invocation open;
                open.command = "plugin:opener|open_url";
                open.args = Json{{"url", uri}};
                open.window = impl->config.window.label;
                open.origin = impl->page_origin();
                open.responder = std::make_shared<IgnoringResponder>();
                impl->app.invoke(std::move(open));
            }
        }
        // Whatever was not accepted above is refused, which keeps the view on its own addresses.
        // TRUE stops WebKit from applying its default.
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    // Null means that no new view is made, so the page cannot open further windows.
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

    // The view outlives its web process, so reloading brings the page back in the same window,
    // whatever the reason for the end.
    static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
        webkit_web_view_reload(view);
    }

    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
        auto* impl = static_cast<Impl*>(self);
        GRef<WebKitApplicationInfo, webkit_application_info_unref> info(webkit_application_info_new());
        webkit_application_info_set_name(info.get(), impl->config.window.title.c_str());
        webkit_automation_session_set_application_info(session, info.get());
        g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
    }

    // A session drives the window's existing view and gets no new one.
    static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self) {
        return static_cast<Impl*>(self)->view;
    }
};

WebKitShell::WebKitShell(ShellConfig config, App& app, std::shared_ptr<WebOutbox> outbox, ShellHooks hooks)
    : impl_(std::make_unique<Impl>(std::move(config), app, std::move(outbox), std::move(hooks))) {}

// Defined here because the unique pointer needs the complete Impl to delete it.
WebKitShell::~WebKitShell() = default;

RunOutcome WebKitShell::run(const char* program_name) {
    auto& impl = *impl_;
    choose_web_renderer();
    // GTK would end the process itself without a display; say why instead.
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = g_getenv("DISPLAY");
        return {101, std::string("cannot open display: ") + (display ? display : ""), false};
    }
    impl.gapp.reset(gtk_application_new(impl.config.identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS));
    if (!impl.gapp) return {101, "the application identifier is not valid", false};
    GApplication* gapp = G_APPLICATION(impl.gapp.get());
    g_signal_connect(gapp, "activate", G_CALLBACK(Impl::on_activate), &impl);
    g_signal_connect(gapp, "shutdown", G_CALLBACK(Impl::on_shutdown), &impl);

    GError* error = nullptr;
    // Registering by hand, instead of leaving it to g_application_run, shows before the main loop
    // whether this process is the primary instance.
    if (!g_application_register(gapp, nullptr, &error)) {
        GErrorPtr owned(error);
        return {101, owned->message, false};
    }
    if (g_application_get_is_remote(gapp)) {
        // Another instance runs: it brings its window back; this one ends.
        g_application_activate(gapp);
        return {0, {}, false};
    }
    g_unix_signal_add(SIGTERM, Impl::on_quit_signal, &impl);
    g_unix_signal_add(SIGINT, Impl::on_quit_signal, &impl);

    // With the program's name as the sole argument there are no files or options to handle, and
    // the run leads straight to activation.
    char* argv[] = {const_cast<char*>(program_name), nullptr};
    int status = g_application_run(gapp, 1, argv);
    // A code recorded by fail wins, because a main loop ended by a quit reports 0 and would hide
    // the failure.
    if (impl.outcome.exit_code == 0) impl.outcome.exit_code = status;
    return impl.outcome;
}

}  // namespace shell::gtk
