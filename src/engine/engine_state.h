#pragma once
// How to start the engine (`Engine`), built by start-up from folders, and the
// per-user data folder the engine and the add-ons share. Nothing here touches
// the disk: these are path rules only.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

}  // namespace larkspire
