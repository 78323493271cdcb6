/*
 * Has the engine examine a list of files in a single run and answers its output lines as an array.
 * The request passes through fixed stages: check the paths, add them to the asset scope, then run
 * the engine on the blocking pool. A failure at any stage rejects the whole request.
 */
#include "engine/probe.h"

#include "bridge/command_args.h"
#include "bridge/contract.h"
#include "engine/child_runner.h"
#include "engine/engine_command.h"
#include "engine/path_checks.h"
#include "platform/exit_status.h"
#include "shell/app.h"
#include "platform/json.h"

namespace larkspire {

using lk::Json;

lk::Result<Json> probe_engine(const Engine& engine, const std::vector<std::string>& paths) {
    std::vector<std::string> args;
    args.reserve(paths.size() + 1);
    args.push_back("--probe");
    args.insert(args.end(), paths.begin(), paths.end());
    std::vector<Json> records;
    auto status = run_child_collect("engine", engine_command_args(engine, std::move(args), std::nullopt), records);
    if (!status) return lk::err(status.error());
    // An error line anywhere discards the other records. It is looked for before the exit status,
    // so the engine's own text wins over the general message.
    for (const Json& record : records)
        if (event_is(record, bridge::event::error)) return lk::err(error_text_of(record));
    if (*status != 0 || records.empty())
        return lk::err("the engine failed (" + lk::exit_status_text(*status) + ")");
    return Json(std::move(records));
}

void probe(shell::Invocation inv) {
    auto args = bridge::args::ProbeArgs::read(inv);
    if (!args) return inv.reject(args.error());
    const auto& paths = args->paths;
    // Checked in a loop of its own, so one bad path rejects the request before any file is added
    // to the asset scope.
    for (const auto& path : paths)
        if (!is_absolute_existing_file(path)) return inv.reject("file not found");
    // Answered without a run, because probe_engine treats an empty set of records as a failure.
    if (paths.empty()) return inv.resolve(Json::array());
    for (const auto& path : paths) {
        auto allowed = inv.app->asset_scope().allow_file(path);
        if (!allowed) return inv.reject(allowed.error());
    }
    auto engine = inv.app->state<Engine>();
    if (!engine) return inv.reject("the engine is not set up");
    // The task captures its own copy of the paths, so it does not depend on `args`.
    inv.answer(inv.app->runtime().blocking<Json>([engine, paths] { return probe_engine(*engine, paths); }));
}

}  // namespace larkspire
