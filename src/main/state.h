#pragma once
// The state objects that start-up builds from folders: how to start the engine
// (`Engine`) and the add-on bookkeeping (`Addon`), and the per-user data folder.
// Nothing here touches the disk: these are path rules only.

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lk {
class KillOnClose;
}

namespace larkspire {

namespace fs = std::filesystem;

// The data folder: Larkspire/a in $XDG_DATA_HOME, else in $HOME/.local/share;
// absent when neither is an absolute path. Read afresh on every call.
std::optional<fs::path> find_data_dir();

struct Engine {
    fs::path program;  // <resource>/engine/larkspire-engine
    fs::path dir;      // <resource>/engine: working folder and first PATH entry
    // The nine engine variables in order, or none without a data folder.
    std::vector<std::pair<std::string, std::string>> env;

    // Builds from the resource folder (an empty path in its place when absent).
    static Engine make(const std::optional<fs::path>& resource_dir);
};

struct Addon {
    fs::path addon_dir;                 // <resource>/addon
    std::optional<fs::path> data_dir;   // find_data_dir when built

    // The running installer's process group; `installer_lock` guards it.
    std::mutex installer_lock;
    std::shared_ptr<lk::KillOnClose> installer;
    // Set while an installation or removal runs (atomic swap, outside the lock).
    std::atomic<bool> installing{false};

    static std::shared_ptr<Addon> make(const std::optional<fs::path>& resource_dir);
};

}  // namespace larkspire
