#pragma once
// The web view shell on GTK 3 and WebKitGTK: one GtkApplication (the
// single-instance guard), one window showing a page served from the embedded
// page files under a custom scheme, the message bridge to the shell core, the
// asset server, file drops, link handling and WebDriver automation.
// It knows nothing of the application's own commands: those reach the core's router.

#include <functional>
#include <memory>
#include <string>

#include "shell/app.h"
#include "shell/window_spec.h"

namespace shell {
struct AssetTable;
}

namespace shell::gtk {

class WebOutbox;

struct ShellConfig {
    std::string identifier;             // GApplication id; names the storage folder too
    std::string scheme = "app";         // the page origin is <scheme>://localhost
    WindowSpec window;
    std::string policy;                 // "{asset}" stands for the asset server's origin
    const AssetTable* page_files = nullptr;
    std::string icon_path;              // a page file (SVG or PNG) used as the window icon
    bool automation = false;            // started by WebKitWebDriver
};

struct ShellHooks {
    // Once the window exists, before the page loads.
    std::function<void(App&)> setup;
    // A second start of the program reached this instance.
    std::function<void(App&)> on_second_instance;
    // The application exits (window closed, SIGTERM, SIGINT).
    std::function<void(App&)> on_exit;
};

struct RunOutcome {
    int exit_code = 0;
    std::string fatal_error;            // set when the application could not be built
    bool restart = false;               // the page asked for a restart
};

class WebKitShell {
public:
    WebKitShell(ShellConfig config, App& app, std::shared_ptr<WebOutbox> outbox, ShellHooks hooks);
    ~WebKitShell();
    WebKitShell(const WebKitShell&) = delete;
    WebKitShell& operator=(const WebKitShell&) = delete;

    // Builds the application and runs its event loop until it exits.
    RunOutcome run(const char* program_name);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace shell::gtk
