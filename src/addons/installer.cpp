/*
 * Builds the installer's command, runs it through run_child_forwarding and turns the way it ended
 * into a status. During a run the child's group sits in `addon.installer`, guarded by
 * `installer_lock`: the started-hook puts it there, cancel_installer ends it from there, and
 * run_installer empties the slot on every way out. Scratch folders of earlier runs are cleared
 * separately, picked by their names.
 */
#include "addons/installer.h"

#include <algorithm>
#include <mutex>
#include <optional>

#include "addons/addon_commands.h"
#include "addons/installed_methods.h"
#include "platform/exit_status.h"
#include "platform/folder_claim.h"

extern char** environ;

namespace larkspire {

namespace fs = std::filesystem;

namespace {

bool pip_variable(std::string_view name) {
    if (name.size() < 4) return false;
    for (std::size_t k = 0; k < 4; ++k) {
        char c = name[k];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != "PIP_"[k]) return false;
    }
    return true;
}

// The names install.sh gives its scratch folders: "install-<method id>." and
// the six letters or digits that mktemp puts in place of XXXXXX.
bool scratch_folder_name(std::string_view name) {
    constexpr std::string_view prefix = "install-";
    constexpr std::size_t random = 6;
    if (!name.starts_with(prefix) || name.size() < prefix.size() + 1 + random) return false;
    // The dot is found from the end, as the random part has a fixed length: "install-ab.Xy12Z9"
    // has 17 characters, so the dot is at 10 and the id is the 2 characters from 8. The size check
    // above keeps this subtraction from wrapping; an empty id is refused by valid_method_id.
    const std::size_t dot = name.size() - random - 1;
    const auto letter_or_digit = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    return name[dot] == '.' && valid_method_id(name.substr(prefix.size(), dot - prefix.size())) &&
           std::all_of(name.begin() + dot + 1, name.end(), letter_or_digit);
}

}  // namespace

lk::Command installer_command(const fs::path& program, const fs::path& script, const std::string& method,
                              const fs::path& data_dir, const std::string& bundle_url,
                              const std::string& bundle_sha256) {
    lk::Command command(program, {script.string(), "-Method", method, "-Dest", data_dir.string(), "-BundleUrl",
                                  bundle_url, "-BundleSha256", bundle_sha256});
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text = *entry;
        const std::string_view name = text.substr(0, text.find('='));
        if (pip_variable(name)) command.env_remove.emplace_back(name);
    }
    // Pip also reads configuration files, which dropping variables does not stop; with the null
    // device named here it loads none of them.
    command.env.emplace_back("PIP_CONFIG_FILE", "/dev/null");
    return command;
}

void remove_stale_scratch_folders(const fs::path& data_dir) {
    auto c = lk::open_own_folder(data_dir, "c", false);
    if (c) lk::remove_unclaimed_folders(*c, scratch_folder_name);
}

// The hook keeps a reference, so `addon` must outlive the run it is given to.
StartedHook hold_installer(Addon& addon) {
    return [&addon](const std::shared_ptr<lk::KillOnClose>& group) {
        std::lock_guard lock(addon.installer_lock);
        addon.installer = group;
    };
}

lk::Status run_installer(shell::App& app, const lk::Command& command, shell::Channel& channel) {
    Addon& addon = *app.state<Addon>();
    // Empties the slot after every run, also when the runner throws: letting go
    // of the last holder ends whatever the installer left running.
    struct EmptySlot {
        Addon& addon;
        ~EmptySlot() {
            // Declared before the lock, so it is destroyed after the unlock: ending the group does
            // not hold up a cancel_installer waiting for the slot.
            std::shared_ptr<lk::KillOnClose> last;
            std::lock_guard lock(addon.installer_lock);
            last.swap(addon.installer);
        }
    } empty_slot{addon};

    bool done = false;
    std::optional<std::string> error;
    auto status = run_child_forwarding("installer", command, hold_installer(addon), done, error, channel);
    if (!status) return lk::err(status.error());
    if (error) return lk::err(*error);
    // Both signs are needed: exit code 0 without a "done" line is a failure, and so is a "done"
    // line followed by exit code 3.
    if (done && *status == 0) return lk::success();
    return lk::err("the installer stopped unexpectedly (" + lk::exit_status_text(*status) + ")");
}

void cancel_installer(Addon& addon) {
    std::lock_guard lock(addon.installer_lock);
    // The holder stays in the slot; run_installer, still waiting for the child, empties it.
    // Without a run in progress this does nothing.
    if (addon.installer) addon.installer->end();
}

}  // namespace larkspire
