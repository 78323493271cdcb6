#pragma once
// Files dragged onto the window are taken by the shell instead of the web
// content (which would navigate to them) and reported as events.

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "shell/file_drop.h"

namespace shell::gtk {

struct DropEvent {
    DropPhase phase;
    std::vector<std::filesystem::path> paths;  // enter and drop
    int x = 0;
    int y = 0;
};

// Intercepts file drags on `widget` (only drags that carry a URI list);
// `report` is called on the main thread.
void watch_file_drops(GtkWidget* widget, std::function<void(const DropEvent&)> report);

}  // namespace shell::gtk
