/*
 * Maps a command name from the page to its handler through one constant table. invoke_handler
 * searches the table and either calls the handler directly or moves the invocation into a spawned
 * task. Handlers take the invocation by value and answer it themselves, so adding a command means
 * adding a route and choosing how it runs.
 */
#include "main/router.h"

#include <array>
#include <string_view>

#include "addons/addon_commands.h"
#include "bridge/command_args.h"
#include "bridge/contract.h"
#include "engine/app_info.h"
#include "engine/jobs.h"
#include "engine/probe.h"
#include "engine/protect.h"
#include "shell/app.h"
#include "platform/json.h"

namespace larkspire {

namespace {

// An at_once handler holds up the calling thread until it returns, so it must be short; anything
// that waits belongs in a task.
enum class Runs { at_once, task };

struct Route {
    std::string_view name;
    Runs runs;
    void (*handle)(shell::Invocation inv);
};

// Success has no data to give back, so the page gets null; otherwise it gets the error text of
// cancel.
void cancel_now(shell::Invocation inv) {
    auto args = bridge::args::CancelArgs::read(inv);
    if (!args) return inv.reject(args.error());
    auto jobs = inv.app->state<Jobs>();
    if (!jobs) return inv.reject("the job table is not set up");
    auto status = cancel(*jobs, args->job);
    status.ok() ? inv.resolve(nullptr) : inv.reject(status.error());
}

void addon_catalog_now(shell::Invocation inv) { inv.answer(addon_catalog(*inv.app)); }

// Names compare byte for byte: no case folding, no prefixes, no trimming.
constexpr std::array routes{
    Route{bridge::command::probe, Runs::task, probe},
    Route{bridge::command::cancel, Runs::at_once, cancel_now},
    Route{bridge::command::protect, Runs::task, protect},
    Route{bridge::command::app_info, Runs::task, app_info},
    Route{bridge::command::gpu_info, Runs::task, gpu_info},
    Route{bridge::command::addon_remove, Runs::task, addon_remove},
    Route{bridge::command::addon_catalog, Runs::at_once, addon_catalog_now},
    Route{bridge::command::addon_install, Runs::task, addon_install},
};

}  // namespace

// The invocation is moved from only after a name has matched, which keeps it whole for the caller
// when the answer is false.
bool invoke_handler(shell::Invocation& inv) {
    for (const auto& route : routes) {
        if (route.name != inv.command) continue;
        if (route.runs == Runs::at_once) {
            route.handle(std::move(inv));
        } else {
            // The task answers the invocation when it ends; nobody waits for it here.
            // A task that ends abnormally answers with the runtime's failure text.
            auto responder = inv.responder;
            // The failure callback needs its own responder, since inv moves into the first
            // closure. Reading inv.app in the same statement is sound: C++17 evaluates the object
            // expression before the arguments.
            inv.app->runtime().spawn(
                [handle = route.handle, inv = std::move(inv)]() mutable { handle(std::move(inv)); },
                [responder](const std::string& failure) { responder->reject(lk::Json(failure)); });
        }
        return true;
    }
    return false;
}

}  // namespace larkspire
