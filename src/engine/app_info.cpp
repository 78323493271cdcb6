/*
 * Answers version, method list and platform from the Methods cache, and fills that cache with one
 * engine run when it is empty. A failed run is passed on as a rejection and stores nothing, so the
 * next request runs the engine again.
 */
#include "engine/app_info.h"

#include "bridge/contract.h"
#include "engine/child_runner.h"
#include "engine/engine_command.h"
#include "engine/methods.h"
#include "platform/exit_status.h"
#include "shell/app.h"
#include "platform/json.h"

namespace larkspire {

using lk::Json;

lk::Result<Json> query_methods(const Engine& engine) {
    std::optional<Json> first;
    auto status = run_child_first("engine", engine_command(engine, "--info", std::nullopt), first);
    if (!status) return lk::err(status.error());
    if (!first) return lk::err("the engine did not start (" + lk::exit_status_text(*status) + ")");
    // An info line followed by a non-zero exit still counts as a failure; both conditions must
    // hold.
    if (event_is(*first, bridge::event::info) && *status == 0) {
        auto methods = first->find("methods");
        return methods == first->end() ? Json(nullptr) : *methods;
    }
    return lk::err(error_text_of(*first));
}

void app_info(shell::Invocation inv) {
    auto methods = inv.app->state<Methods>();
    auto engine = inv.app->state<Engine>();
    if (!methods || !engine) return inv.reject("the engine is not set up");
    auto record = [&](Json list) {
        return Json{{"version", inv.app->identity().version}, {"methods", std::move(list)}, {"os", "linux"}};
    };

    auto cached = methods->snapshot();
    if (cached.value) return inv.resolve(record(std::move(*cached.value)));
    auto list = inv.app->runtime().blocking<Json>([engine] { return query_methods(*engine); });
    if (!list) return inv.reject(list.error());
    // The generation read before the run goes along. If clear() raised it from 0 to 1 meanwhile,
    // this list is still answered but not cached.
    methods->store(*list, cached.generation);
    inv.resolve(record(std::move(*list)));
}

}  // namespace larkspire
