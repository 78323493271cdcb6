#pragma once
// Running the add-on folder's installer for one method: its command line and
// environment, the run with its lines forwarded to the page, and its outcome.

#include <filesystem>
#include <memory>
#include <string>

#include "addons/addon_state.h"
#include "engine/child_runner.h"
#include "platform/process.h"
#include "platform/result.h"
#include "shell/app.h"
#include "shell/channel.h"

namespace larkspire {

// The shell that runs install.sh.
inline const std::filesystem::path installer_shell = "/bin/sh";

// `program` with the script path, "-Method", the id, "-Dest", the data folder,
// "-BundleUrl", the URL, "-BundleSha256", the hash. The environment is ours
// without any variable whose name starts with "PIP_" in any letter case, and
// with PIP_CONFIG_FILE=/dev/null, so no pip setting of the user's reaches it.
lk::Command installer_command(const std::filesystem::path& program, const std::filesystem::path& script,
                              const std::string& method, const std::filesystem::path& data_dir,
                              const std::string& bundle_url, const std::string& bundle_sha256);

// Removes the scratch folders (c/install-<id>.XXXXXX, as install.sh names them)
// that cancelled or killed installations left; one a live installer holds (see
// folder_claim.h) stays, and so does anything else in `c`, the engine's cache.
// A `c` that is a link would lead outside the data folder: it is moved aside
// (c.moved-aside), and the installer makes a fresh one. Blocking.
void remove_stale_scratch_folders(const std::filesystem::path& data_dir);

// The started-hook of an installer run: puts the child's group into the
// installer slot of `addon`, letting go of the one there. The holder stays in
// the slot for the caller to empty.
StartedHook hold_installer(Addon& addon);

// Runs the installer to its end; blocking. Success needs a "done" line and exit
// code 0; else the runner's error, the first error line's text, or "the
// installer stopped unexpectedly (<exit status>)". The installer slot of
// Addon is empty afterwards, whatever happened.
lk::Status run_installer(shell::App& app, const lk::Command& command, shell::Channel& channel);

}  // namespace larkspire
