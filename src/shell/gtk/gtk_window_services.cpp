#include "shell/gtk/gtk_window_services.h"

#include <cctype>

#include "shell/gtk/gobject_ptr.h"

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

struct DialogRun {
    std::function<void(std::vector<fs::path>)> done;
};

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<DialogRun> run(static_cast<DialogRun*>(data));
    std::vector<fs::path> picked;
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
        for (GSList* f = files; f; f = f->next) {
            GCharPtr path(g_file_get_path(G_FILE(f->data)));
            if (path) picked.emplace_back(path.get());
        }
        g_slist_free_full(files, g_object_unref);
    }
    g_object_unref(dialog);
    run->done(std::move(picked));
}

lk::Status show_uri(GtkWindow* window, const std::string& uri) {
    GError* error = nullptr;
    if (!gtk_show_uri_on_window(window, uri.c_str(), GDK_CURRENT_TIME, &error)) {
        GErrorPtr owned(error);
        return lk::err(owned->message);
    }
    return lk::success();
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
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        options.title.empty() ? nullptr : options.title.c_str(), window_, action, nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, options.multiple && !options.directory);
    for (const auto& f : options.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, any_case_pattern(ext).c_str());
        gtk_file_chooser_add_filter(chooser, filter);
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), new DialogRun{std::move(done)});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

lk::Status GtkWindowServices::open_uri(const std::string& uri) { return show_uri(window_, uri); }

lk::Status GtkWindowServices::open_path(const fs::path& path) {
    auto uri = file_uri(path);
    if (!uri) return lk::err(uri.error());
    return show_uri(window_, *uri);
}

lk::Status GtkWindowServices::reveal(const fs::path& path) {
    auto uri = file_uri(path);
    if (!uri) return lk::err(uri.error());
    // The file manager's own interface selects the item; without one, open its folder.
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus) {
        const gchar* uris[] = {uri->c_str(), nullptr};
        GVariant* result = g_dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
            "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr,
            &error);
        g_object_unref(bus);
        if (result) {
            g_variant_unref(result);
            return lk::success();
        }
    }
    if (error) g_error_free(error);
    return open_path(path.parent_path());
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
