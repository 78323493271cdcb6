#include "shell/gtk/gtk_window_services.h"

#include <cctype>

#include "shell/gtk/gobject_ptr.h"
#include "platform/json.h"

namespace shell::gtk {

namespace {

// GTK's patterns are case-sensitive: "png" becomes "*.[pP][nN][gG]".
std::string any_case_pattern(const std::string& extension) {
    std::string pattern = "*.";
    for (char c : extension) {
        if (std::isalpha(static_cast<unsigned char>(c))) {
            pattern += '[';
            pattern += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            pattern += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            pattern += ']';
        } else {
            pattern += c;
        }
    }
    return pattern;
}

// The folder a dialog opens on: the one asked for while it is there, else the
// home folder. GTK's own first view, "Recent", takes no typed path and has no
// folder to select, so no dialog is left to open there.
std::string start_folder(const std::string& asked) {
    std::error_code error;
    if (!asked.empty() && fs::path(asked).is_absolute() && fs::is_directory(asked, error)) return asked;
    return g_get_home_dir();
}

// A dialog the page gives no title is still named for what it asks.
std::string dialog_title(const OpenDialogOptions& options) {
    if (!options.title.empty()) return options.title;
    if (options.directory) return "Choose a folder";
    return options.multiple ? "Choose files" : "Choose a file";
}

struct DialogRun {
    std::function<void(std::vector<fs::path>)> done;
};

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<DialogRun> run(static_cast<DialogRun*>(data));
    GObjectPtr<GtkNativeDialog> owned(dialog);  // the reference open_dialog made
    std::vector<fs::path> picked;
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
        for (GSList* f = files; f; f = f->next) {
            GCharPtr path(g_file_get_path(G_FILE(f->data)));
            if (path) picked.emplace_back(path.get());
        }
        g_slist_free_full(files, g_object_unref);
    }
    owned.reset();
    run->done(std::move(picked));
}

// Launches the default handler of `uri` without blocking the event loop. GTK's
// own gtk_show_uri_on_window answers success even when nothing can open the
// address; the launch's own outcome is what `done` hears.
void launch_default(GdkDisplay* display, const std::string& uri, WindowServices::Launched done) {
    GObjectPtr<GdkAppLaunchContext> context(gdk_display_get_app_launch_context(display));
    g_app_info_launch_default_for_uri_async(
        uri.c_str(), G_APP_LAUNCH_CONTEXT(context.get()), nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<WindowServices::Launched> launched(static_cast<WindowServices::Launched*>(data));
            GError* error = nullptr;
            if (g_app_info_launch_default_for_uri_finish(result, &error)) return (*launched)(lk::success());
            GErrorPtr owned(error);
            (*launched)(lk::err(owned ? owned->message : "could not open the address"));
        },
        new WindowServices::Launched(std::move(done)));
}

lk::Result<std::string> file_uri(const fs::path& path) {
    GError* error = nullptr;
    GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, &error));
    if (!uri) {
        GErrorPtr owned(error);
        return lk::err(owned->message);
    }
    return std::string(uri.get());
}

}  // namespace

GtkWindowServices::GtkWindowServices(GtkWindow* window, std::function<void()> quit_for_restart)
    : window_(window), quit_for_restart_(std::move(quit_for_restart)) {}

void GtkWindowServices::open_dialog(const OpenDialogOptions& options,
                                    std::function<void(std::vector<fs::path>)> done) {
    const auto action = options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    // its parent is the window, so the window manager keeps it over the window and with it
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(dialog_title(options).c_str(), window_, action, nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, options.multiple && !options.directory);
    // a folder dialog opens where the page asks; a file dialog there too, else
    // where files were last chosen from
    const std::string& asked = options.directory || !options.default_path.empty() ? options.default_path : *files_folder_;
    gtk_file_chooser_set_current_folder(chooser, start_folder(asked).c_str());
    for (const auto& f : options.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, any_case_pattern(ext).c_str());
        gtk_file_chooser_add_filter(chooser, filter);
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    if (!options.directory) {
        done = [remembered = files_folder_, done = std::move(done)](std::vector<fs::path> picked) {
            if (!picked.empty()) *remembered = picked.front().parent_path().string();
            done(std::move(picked));
        };
    }
    g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), new DialogRun{std::move(done)});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void GtkWindowServices::open_uri(const std::string& uri, Launched done) {
    launch_default(gtk_widget_get_display(GTK_WIDGET(window_)), uri, std::move(done));
}

void GtkWindowServices::open_path(const fs::path& path, Launched done) {
    auto uri = file_uri(path);
    if (!uri) return done(lk::err(uri.error()));
    open_uri(*uri, std::move(done));
}

namespace {

// One reveal: every item is looked up first, so a file that is gone is
// refused with the system's text rather than shown as its folder; then the
// file manager's own interface selects the items; without one, the folder of
// the first item opens. Every step is asynchronous: a slow disk, or a session
// bus that answers slowly or not at all, never holds the window.
struct Reveal {
    GObjectPtr<GdkDisplay> display;  // a reference of its own
    std::vector<std::string> uris;
    std::string fallback;  // the first item's folder
    WindowServices::Launched done;
    std::size_t looked_up = 0;

    void finish(lk::Status status) {
        done(std::move(status));
        delete this;
    }

    void open_folder() {
        launch_default(display.get(), fallback, std::move(done));
        delete this;
    }

    void look_up_next() {
        if (looked_up == uris.size()) return g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, this);
        GObjectPtr<GFile> file(g_file_new_for_uri(uris[looked_up].c_str()));
        g_file_query_info_async(file.get(), G_FILE_ATTRIBUTE_STANDARD_TYPE, G_FILE_QUERY_INFO_NONE, G_PRIORITY_DEFAULT,
                                nullptr, on_looked_up, this);
    }

    static void on_looked_up(GObject* file, GAsyncResult* result, gpointer data) {
        auto* run = static_cast<Reveal*>(data);
        GError* error = nullptr;
        GObjectPtr<GFileInfo> info(g_file_query_info_finish(G_FILE(file), result, &error));
        if (!info) {
            GErrorPtr owned(error);
            return run->finish(lk::err(owned ? owned->message : "the file could not be found"));
        }
        ++run->looked_up;
        run->look_up_next();
    }

    static void on_bus(GObject*, GAsyncResult* result, gpointer data) {
        auto* run = static_cast<Reveal*>(data);
        GObjectPtr<GDBusConnection> bus(g_bus_get_finish(result, nullptr));
        if (!bus) return run->open_folder();
        std::vector<const gchar*> list;
        for (const auto& uri : run->uris) list.push_back(uri.c_str());
        list.push_back(nullptr);
        g_dbus_connection_call(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                               "org.freedesktop.FileManager1", "ShowItems",
                               g_variant_new("(^ass)", list.data(), ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000,
                               nullptr, on_shown, run);
    }

    static void on_shown(GObject* bus, GAsyncResult* result, gpointer data) {
        auto* run = static_cast<Reveal*>(data);
        GRef<GVariant, g_variant_unref> answer(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr));
        if (!answer) return run->open_folder();
        run->finish(lk::success());
    }
};

}  // namespace

void GtkWindowServices::reveal(const std::vector<fs::path>& paths, Launched done) {
    if (paths.empty()) return done(lk::success());
    auto* run = new Reveal{GObjectPtr<GdkDisplay>(GDK_DISPLAY(g_object_ref(gtk_widget_get_display(GTK_WIDGET(window_))))),
                           {}, {}, std::move(done)};
    for (const auto& p : paths) {
        auto uri = file_uri(p);
        if (!uri) return run->finish(lk::err(uri.error()));
        run->uris.push_back(*uri);
    }
    auto folder = file_uri(paths.front().parent_path());
    run->fallback = folder ? *folder : run->uris.front();
    run->look_up_next();
}

void GtkWindowServices::restart() { quit_for_restart_(); }

void GtkWindowServices::present() {
    gtk_window_deiconify(window_);
    gtk_window_present(window_);
}

lk::Result<Json> GtkWindowServices::window_query(std::string_view op) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    const GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
    int w = 0, h = 0, x = 0, y = 0;
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    if (op == "get_all_windows") return Json::array({"main"});
    if (op == "title") return Json(gtk_window_get_title(window_) ? gtk_window_get_title(window_) : "");
    if (op == "scale_factor") return Json(scale);
    if (op == "inner_size" || op == "outer_size") {
        gtk_window_get_size(window_, &w, &h);
        return Json{{"width", w * scale}, {"height", h * scale}};
    }
    if (op == "inner_position" || op == "outer_position") {
        gtk_window_get_position(window_, &x, &y);
        return Json{{"x", x * scale}, {"y", y * scale}};
    }
    if (op == "is_fullscreen") return Json((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
    if (op == "is_minimized") return Json((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
    if (op == "is_maximized") return Json((state & GDK_WINDOW_STATE_MAXIMIZED) != 0);
    if (op == "is_focused") return Json(static_cast<bool>(gtk_window_is_active(window_)));
    if (op == "is_decorated") return Json(static_cast<bool>(gtk_window_get_decorated(window_)));
    if (op == "is_resizable") return Json(static_cast<bool>(gtk_window_get_resizable(window_)));
    if (op == "is_visible") return Json(static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(window_))));
    if (op == "is_enabled") return Json(static_cast<bool>(gtk_widget_get_sensitive(GTK_WIDGET(window_))));
    if (op == "is_maximizable" || op == "is_minimizable" || op == "is_closable") return Json(true);
    if (op == "is_always_on_top") return Json(false);
    if (op == "internal_toggle_maximize") {
        if (state & GDK_WINDOW_STATE_MAXIMIZED) gtk_window_unmaximize(window_);
        else gtk_window_maximize(window_);
        return Json(nullptr);
    }
    return lk::err("Command plugin:window|" + std::string(op) + " not found");
}

}  // namespace shell::gtk
