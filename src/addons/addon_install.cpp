/*
 * Installs one GPU method for a page command. The refusals come first, then the installer command
 * is built from the lock file, then the shared `installing` flag is taken, and only then does the
 * slow work run on the blocking pool. The engine's method list is forgotten before the flag is
 * cleared and the answer sent, whether or not the installer succeeded.
 */
#include "addons/addon_commands.h"
#include "addons/addon_json.h"
#include "addons/bundle_lock.h"
#include "addons/busy_flag.h"
#include "addons/installed_methods.h"
#include "addons/installer.h"
#include "bridge/command_args.h"
#include "bridge/contract.h"
#include "platform/json.h"

namespace larkspire {

void addon_install(shell::Invocation inv) {
    auto args = bridge::args::AddonInstallArgs::read(inv);
    if (!args) return inv.reject(args.error());
    const auto& [method, channel] = *args;

    if (!valid_method_id(method)) return inv.reject("unknown method");
    const auto addon = inv.app->state<Addon>();
    if (!addon->data_dir) return inv.reject(std::string(bridge::text::gpu_requirement));

    // Everything is read and built before the flag is taken, so a refusal never
    // has to give the flag back.
    lk::Command command;
    {
        auto lock = read_addon_json(addon->addon_dir, "bundles.lock.json");
        if (!lock) return inv.reject(lock.error());
        auto bundle = find_bundle(*lock, method);
        if (!bundle) return inv.reject(bundle.error());
        command = installer_command(installer_shell, addon->addon_dir / "install.sh", method, *addon->data_dir,
                                    bundle->url, bundle->sha256);
    }

    // The exchange sets the flag and tells whether it was already set in one step, so of two calls
    // at the same moment only one goes on.
    if (addon->installing.exchange(true)) return inv.reject("Another GPU method is being installed.");
    BusyGuard busy(*addon);

    const auto app = inv.app;
    auto outcome = app->runtime().blocking<lk::Unit>(
        [app, command = std::move(command), channel = channel, data = *addon->data_dir] {
            remove_stale_scratch_folders(data);
            return run_installer(*app, command, *channel);
        });

    forget_engine_methods(*app);
    busy.release();
    if (outcome) inv.resolve(nullptr);
    else inv.reject(outcome.error());
}

}  // namespace larkspire
