#include "main/router.h"

#include <array>
#include <string_view>

#include "shell/app.h"
#include "shell/args.h"

namespace larkspire {

namespace {

enum class Runs { at_once, task };

struct Route {
    std::string_view name;
    Runs runs;
    void (*handle)(shell::Invocation inv);
};

// Names compare byte for byte: no case folding, no prefixes, no trimming.
constexpr std::array<Route, 0> routes{};

}  // namespace

bool invoke_handler(shell::Invocation& inv) {
    for (const auto& route : routes) {
        if (route.name != inv.command) continue;
        if (route.runs == Runs::at_once) {
            route.handle(std::move(inv));
        } else {
            // The task answers the invocation when it ends; nobody waits for it here.
            inv.app->runtime().spawn([handle = route.handle, inv = std::move(inv)]() mutable { handle(std::move(inv)); });
        }
        return true;
    }
    return false;
}

}  // namespace larkspire
