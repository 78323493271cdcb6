/*
 * Feeds one widget's GTK drag signals to a FileDragTracker, whose phases are reported as
 * DropEvents. The four handlers share one DropState, which lives as long as the widget's data.
 * Motion and drop can only ask for the URI list; it arrives later in on_data, which passes the
 * paths to the tracker. Drags that offer no URI list fall through to the widget's own handling.
 */
#include "shell/gtk/file_drops.h"

#include "shell/gtk/gobject_ptr.h"

namespace shell::gtk {

namespace {

struct DropState {
    explicit DropState(std::function<void(const DropEvent&)> report)
        : tracker([report = std::move(report)](DropPhase phase, std::vector<std::filesystem::path> paths, int x,
                                               int y) { report({phase, std::move(paths), x, y}); }) {}
    FileDragTracker tracker;
    guint settle_source = 0;  // the idle that reports a leave no drop followed
};

GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

// Looks only at the target types the drag offers, so it can answer before any data has arrived.
bool carries_files(GdkDragContext* context) {
    for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
        if (GDK_POINTER_TO_ATOM(t->data) == uri_list()) return true;
    return false;
}

std::vector<std::filesystem::path> paths_of(GtkSelectionData* data) {
    std::vector<std::filesystem::path> paths;
    gchar** uris = gtk_selection_data_get_uris(data);
    for (gchar** u = uris; u && *u; ++u) {
        // A URI that is not a local file, such as a web address, gives null here and is skipped,
        // so the result may be shorter than the list, or empty.
        GCharPtr path(g_filename_from_uri(*u, nullptr, nullptr));
        if (path) paths.emplace_back(path.get());
    }
    g_strfreev(uris);
    return paths;
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    auto* state = static_cast<DropState*>(data);
    if (!carries_files(context)) return FALSE;  // a drag inside the page: WebKit's own
    // Returning TRUE claims the motion, and GTK then expects the handler itself to set the drag
    // status.
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    // Ask for the list so that the enter event can name the files.
    if (state->tracker.motion(x, y)) gtk_drag_get_data(widget, context, uri_list(), time);
    return TRUE;
}

void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
    auto* state = static_cast<DropState*>(data);
    if (!carries_files(context)) return;
    // This signal has no return value to claim it with, so stopping the emission is what keeps the
    // widget's default handler from running.
    g_signal_stop_emission_by_name(widget, "drag-leave");
    state->tracker.left();
    // GTK sends a leave right before every drop, in the same turn of the main
    // loop: only a leave that no drop followed is one.
    if (!state->settle_source)
        state->settle_source = g_idle_add_full(
            G_PRIORITY_HIGH,
            [](gpointer p) {
                auto* s = static_cast<DropState*>(p);
                // Cleared because the source ends with this call: a stale id would stop the next
                // leave from scheduling its own idle.
                s->settle_source = 0;
                s->tracker.settle();
                return G_SOURCE_REMOVE;
            },
            state, nullptr);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    auto* state = static_cast<DropState*>(data);
    if (!carries_files(context)) return FALSE;
    state->tracker.dropped(x, y);
    gtk_drag_get_data(widget, context, uri_list(), time);
    return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint time,
             gpointer data) {
    auto* state = static_cast<DropState*>(data);
    if (gtk_selection_data_get_target(selection) != uri_list()) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    auto paths = paths_of(selection);
    // Read before the move below takes the paths away.
    const bool any = !paths.empty();
    if (state->tracker.files(std::move(paths))) gtk_drag_finish(context, any, FALSE, time);
}

}  // namespace

void watch_file_drops(GtkWidget* widget, std::function<void(const DropEvent&)> report) {
    auto* state = new DropState(std::move(report));
    // A pending idle holds the bare state pointer, so it must be removed before the state is
    // deleted.
    g_object_set_data_full(G_OBJECT(widget), "lk-file-drops", state, [](gpointer p) {
        auto* s = static_cast<DropState*>(p);
        if (s->settle_source) g_source_remove(s->settle_source);
        delete s;
    });
    g_signal_connect(widget, "drag-motion", G_CALLBACK(on_motion), state);
    g_signal_connect(widget, "drag-leave", G_CALLBACK(on_leave), state);
    g_signal_connect(widget, "drag-drop", G_CALLBACK(on_drop), state);
    g_signal_connect(widget, "drag-data-received", G_CALLBACK(on_data), state);
}

}  // namespace shell::gtk
