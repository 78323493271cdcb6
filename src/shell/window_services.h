#pragma once
// What the shell's own commands need of the window system. The WebKitGTK
// backend implements it; tests use a scripted one. Called on the event-loop thread.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "shell/json.h"

namespace shell {

namespace fs = std::filesystem;

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot
};

struct OpenDialogOptions {
    bool directory = false;
    bool multiple = false;
    std::vector<FileFilter> filters;
    std::string title;
    std::string default_path;  // the folder it opens on; empty for the system's choice
};

class WindowServices {
public:
    virtual ~WindowServices() = default;
    // The native open dialog; `done` gets the chosen paths, none when cancelled.
    virtual void open_dialog(const OpenDialogOptions& options,
                             std::function<void(std::vector<fs::path>)> done) = 0;
    // The opener launches without waiting on the event loop; `done` hears later
    // whether anything took the address, with the system's text when nothing did.
    using Launched = std::function<void(lk::Status)>;
    virtual void open_uri(const std::string& uri, Launched done) = 0;           // the default handler
    virtual void open_path(const fs::path& path, Launched done) = 0;            // the default application
    virtual void reveal(const std::vector<fs::path>& paths, Launched done) = 0;  // the file manager, items selected
    virtual void restart() = 0;
    // Brings the window back: un-minimised first, then focused.
    virtual void present() = 0;
    // A read-only question about the window ("title", "inner_size", ...).
    virtual lk::Result<Json> window_query(std::string_view op) = 0;
};

}  // namespace shell
