#include "shell/gtk/file_drops.h"

#include "shell/gtk/gobject_ptr.h"

namespace shell::gtk {

namespace {

struct DropState {
    std::function<void(const DropEvent&)> report;
    bool inside = false;     // an enter was reported and no leave yet
    bool dropping = false;   // data was requested for a drop
    std::vector<std::filesystem::path> paths;  // of the drag in progress
    int x = 0, y = 0;
};

GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

bool carries_files(GdkDragContext* context) {
    for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
        if (GDK_POINTER_TO_ATOM(t->data) == uri_list()) return true;
    return false;
}

std::vector<std::filesystem::path> paths_of(GtkSelectionData* data) {
    std::vector<std::filesystem::path> paths;
    gchar** uris = gtk_selection_data_get_uris(data);
    for (gchar** u = uris; u && *u; ++u) {
        GCharPtr path(g_filename_from_uri(*u, nullptr, nullptr));
        if (path) paths.emplace_back(path.get());
    }
    g_strfreev(uris);
    return paths;
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    auto* state = static_cast<DropState*>(data);
    if (!carries_files(context)) return FALSE;  // a drag inside the page: WebKit's own
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    state->x = x;
    state->y = y;
    if (!state->inside) {
        state->inside = true;
        // Ask for the list so that the enter event can name the files.
        gtk_drag_get_data(widget, context, uri_list(), time);
    } else {
        state->report({DropPhase::over, {}, x, y});
    }
    return TRUE;
}

void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
    auto* state = static_cast<DropState*>(data);
    if (!state->inside) return;
    g_signal_stop_emission_by_name(widget, "drag-leave");
    if (state->dropping) return;  // GTK sends a leave before every drop
    state->inside = false;
    state->report({DropPhase::leave, {}, state->x, state->y});
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    auto* state = static_cast<DropState*>(data);
    if (!carries_files(context)) return FALSE;
    state->dropping = true;
    state->x = x;
    state->y = y;
    gtk_drag_get_data(widget, context, uri_list(), time);
    return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* selection,
             guint, guint time, gpointer data) {
    auto* state = static_cast<DropState*>(data);
    if (gtk_selection_data_get_target(selection) != uri_list()) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    auto paths = paths_of(selection);
    if (state->dropping) {
        state->dropping = false;
        state->inside = false;
        gtk_drag_finish(context, !paths.empty(), FALSE, time);
        state->report({DropPhase::drop, std::move(paths), x, y});
        return;
    }
    state->report({DropPhase::enter, std::move(paths), state->x, state->y});
}

}  // namespace

void watch_file_drops(GtkWidget* widget, std::function<void(const DropEvent&)> report) {
    auto* state = new DropState;
    state->report = std::move(report);
    g_object_set_data_full(G_OBJECT(widget), "lk-file-drops", state,
                           [](gpointer p) { delete static_cast<DropState*>(p); });
    g_signal_connect(widget, "drag-motion", G_CALLBACK(on_motion), state);
    g_signal_connect(widget, "drag-leave", G_CALLBACK(on_leave), state);
    g_signal_connect(widget, "drag-drop", G_CALLBACK(on_drop), state);
    g_signal_connect(widget, "drag-data-received", G_CALLBACK(on_data), state);
}

}  // namespace shell::gtk
