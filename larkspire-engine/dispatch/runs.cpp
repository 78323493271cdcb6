/*
 * Carries one command line from parsing to exit code: run_engine picks the run by the command's
 * type, and the run prints through the sink and returns its code. Expected failures come back as
 * values and become error lines where they occur, while exceptions pass through the runs to
 * run_engine's handlers.
 */
#include "dispatch/runs.h"

#include <iostream>
#include <new>

#include "media/probe.h"
#include "methods/catalog.h"
#include "protect/protect.h"
#include "protocol/job_settings.h"
#include "selftest/self_test.h"

namespace lke {

int run_info(EventSink& sink) {
    sink.emit(info_line(offered_method_ids()));
    return kExitOk;
}

// Prints one record per path in the order given. The exit code does not depend on what the records
// say.
int run_probe(const ProbeCommand& command, EventSink& sink) {
    for (const std::string& path : command.paths) sink.emit(probe_record(path));
    return kExitOk;
}

int run_protect(const ProtectCommand& command, EventSink& sink) {
    // Parsed before any progress is reported, so bad settings give an error line alone.
    auto settings = parse_job_settings(command.settings);
    if (!settings) {
        sink.emit(error_line(settings.error()));
        return kExitFailed;
    }
    Progress progress(sink);
    progress.report(0, "Starting");
    auto outcome = protect_file(*settings, command.input, command.out, progress);
    if (!outcome) {
        sink.emit(error_line(outcome.error()));
        return kExitFailed;
    }
    sink.emit(done_line(outcome->output, outcome->metrics, outcome->warnings));
    return kExitOk;
}

int run_self_test(EventSink& sink) {
    // Without arguments this calls the overload that does the tests, not this function again.
    nlohmann::json line = run_self_test();
    sink.emit(line);
    // A result with no "ok" entry counts as failed.
    return line.value("ok", false) ? kExitOk : kExitFailed;
}

int run_engine(const std::vector<std::string>& args, EventSink& sink) {
    auto command = parse_command_line(args);
    if (!command) {
        sink.emit(error_line(command.error()));
        return kExitUsage;
    }
    try {
        return std::visit(
            [&](const auto& c) -> int {
                using T = std::decay_t<decltype(c)>;
                // A new command type needs its own branch, as the last else takes whatever is
                // left.
                if constexpr (std::is_same_v<T, InfoCommand>) return run_info(sink);
                else if constexpr (std::is_same_v<T, ProbeCommand>) return run_probe(c, sink);
                else if constexpr (std::is_same_v<T, ProtectCommand>) return run_protect(c, sink);
                else return run_self_test(sink);
            },
            *command);
    } catch (const std::bad_alloc&) {
        sink.emit(error_line("There is not enough memory to protect this file."));
    } catch (const std::exception& e) {
        std::cerr << "larkspire-engine: " << e.what() << "\n";
        sink.emit(error_line(std::string("The engine failed unexpectedly: ") + e.what()));
    }
    return kExitFailed;
}

}  // namespace lke
