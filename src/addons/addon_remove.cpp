/*
 * Removes one installed GPU method for a page command. It refuses while jobs are counted or while
 * the `installing` flag, which installations share, is set; holding the flag, it reads
 * models.lock.json and hands the removal to the blocking pool. The engine's method list is
 * forgotten before the flag is cleared, even when the removal failed.
 */
#include "addons/addon_commands.h"
#include "addons/addon_json.h"
#include "addons/busy_flag.h"
#include "addons/installed_methods.h"
#include "addons/method_removal.h"
#include "bridge/command_args.h"
#include "bridge/contract.h"
#include "engine/jobs.h"
#include "platform/json.h"

namespace larkspire {

void addon_remove(shell::Invocation inv) {
    auto args = bridge::args::AddonRemoveArgs::read(inv);
    if (!args) return inv.reject(args.error());
    const std::string& method = args->method;

    if (!valid_method_id(method)) return inv.reject("unknown method");
    const auto addon = inv.app->state<Addon>();
    if (!addon->data_dir) return inv.reject(std::string(bridge::text::gpu_requirement));
    if (auto jobs = inv.app->state<Jobs>(); jobs && jobs->count() != 0)
        return inv.reject("Wait for the queue to finish.");

    if (addon->installing.exchange(true)) return inv.reject("Wait for the installation to finish.");
    BusyGuard busy(*addon);

    auto lock = read_addon_json(addon->addon_dir, "models.lock.json");
    if (!lock) {
        // Cleared before the answer goes out, so a page that tries again at once is not turned
        // away by this call's flag.
        busy.release();
        return inv.reject(lock.error());
    }

    const auto app = inv.app;
    auto outcome = app->runtime().blocking<lk::Unit>(
        [data = *addon->data_dir, method, lock = std::move(*lock)] {
            return remove_method(data, method, lock);
        });

    forget_engine_methods(*app);
    busy.release();
    if (outcome) inv.resolve(nullptr);
    else inv.reject(outcome.error());
}

}  // namespace larkspire
