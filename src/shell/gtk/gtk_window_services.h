#pragma once
// The shell's window-system services on GTK: native open dialogs, the opener
// (links, files, revealing in the file manager), window queries and restart.

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "shell/window_services.h"

namespace shell::gtk {

class GtkWindowServices : public WindowServices {
public:
    // `quit_for_restart` ends the application so it can start again.
    GtkWindowServices(GtkWindow* window, std::function<void()> quit_for_restart);

    void open_dialog(const OpenDialogOptions& options, std::function<void(std::vector<fs::path>)> done) override;
    void open_uri(const std::string& uri, Launched done) override;
    void open_path(const fs::path& path, Launched done) override;
    void reveal(const std::vector<fs::path>& paths, Launched done) override;
    void restart() override;
    void present() override;
    lk::Result<Json> window_query(std::string_view op) override;

private:
    GtkWindow* window_;
    std::function<void()> quit_for_restart_;
    // The folder files were last chosen from, where the next file dialog opens;
    // shared with the dialogs still open, which may answer after this is gone.
    std::shared_ptr<std::string> files_folder_ = std::make_shared<std::string>();
};

}  // namespace shell::gtk
