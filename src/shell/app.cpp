/*
 * Takes the page's calls and sees that a throwing handler still yields an answer. invoke attaches
 * the application and runs dispatch inside at_boundary, whose failure callback rejects the call.
 * dispatch sends "plugin:" names through the permission check to the shell's commands, and other
 * names to the router.
 */
#include "shell/app.h"

#include "platform/paths.h"
#include "shell/boundary.h"
#include "shell/shell_commands.h"
#include "platform/json.h"

namespace shell {

App::App(AppIdentity identity, Permissions permissions, std::shared_ptr<Outbox> outbox)
    : identity_(std::move(identity)), permissions_(std::move(permissions)), outbox_(std::move(outbox)) {}

std::optional<fs::path> App::resource_dir() const { return lk::executable_dir(); }

lk::Result<fs::path> App::app_cache_dir() const {
    auto cache = lk::cache_home();
    if (!cache) return lk::err("could not find the cache folder: neither XDG_CACHE_HOME nor HOME is an absolute path");
    return *cache / identity_.identifier;
}

void App::invoke(Invocation inv) {
    inv.app = shared_from_this();
    // Handlers move the invocation on; the failure answer needs its own hold.
    const auto responder = inv.responder;
    // Copied because inv has been moved from by the time the failure callback may need the name.
    const std::string command = inv.command;
    at_boundary([&] { dispatch(std::move(inv)); },
                [&](const std::string& what) {
                    responder->reject(Json(unexpected_failure_text(command, what)));
                });
}

void App::dispatch(Invocation inv) {
    // rfind from position 0 matches only at the start. Such names never reach the router, even
    // when unknown.
    if (inv.command.rfind("plugin:", 0) == 0) {
        auto scopes = check_command(permissions_, inv.command, inv.window, inv.origin);
        if (!scopes) return inv.reject(scopes.error());
        if (!run_shell_command(inv, *scopes)) inv.reject("Command " + inv.command + " not found");
        return;
    }
    // An unset router is tested first, since calling an empty std::function throws.
    if (router_ && router_(inv)) return;
    inv.reject("Command " + inv.command + " not found");
}

}  // namespace shell
