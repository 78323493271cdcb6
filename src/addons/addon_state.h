#pragma once
// The add-on bookkeeping (`Addon`) that start-up builds from folders: where the
// add-on files are, the data folder, the running installer and the busy flag.

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/kill_on_close.h"

namespace larkspire {

namespace fs = std::filesystem;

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
