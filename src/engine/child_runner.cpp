/*
 * Runs a child process from its start to its exit status, reading standard error on a second
 * thread while standard output is turned into objects for a handler. The three variants differ in
 * that handler and in whether they pass a start hook. An error result means that the child could
 * not be started or waited for; a non-zero exit status is returned as a value, for the caller to
 * judge.
 */
#include "engine/child_runner.h"

#include <thread>

#include "bridge/contract.h"
#include "platform/json.h"

namespace larkspire {

lk::Result<std::uint32_t> run_child(std::string_view name, const lk::Command& command,
                                    const std::function<void(Json&&)>& handle,
                                    const StartedHook& started) {
    auto child = lk::spawn_hidden(command);
    if (!child) return lk::err("could not start the " + std::string(name) + ": " + child.error());
    std::shared_ptr<lk::KillOnClose> group = std::move(child->group);
    if (started) started(group);

    // Without a reader of its own, a full standard error pipe would block the child, and its
    // standard output would then never end.
    std::thread drain(lk::drain_stderr_until, std::move(child->err), group->ended_fd());
    lk::Result<std::uint32_t> status = lk::err("");
    bool waited = false;
    try {
        // Once the group has been ended, a process that left it must not hold the
        // run: when the leader has died, what is already written is read, no more.
        read_event_lines(std::move(child->out), handle, group->ended_fd(), [&] {
            status = group->wait();
            waited = true;
        });
        // `waited` keeps the status from being asked for twice when the callback above has already
        // fetched it.
        if (!waited) status = group->wait();
    } catch (...) {
        // The child is ended before the join, since the drain could otherwise wait for as long as
        // the child runs. Leaving without the join would terminate the program, as a joinable
        // std::thread may not be destroyed.
        group->end();
        drain.join();
        throw;
    }
    drain.join();
    group.reset();
    if (!status) return lk::err(std::string(name) + ": " + status.error());
    return status;
}

lk::Result<std::uint32_t> run_child_first(std::string_view name, const lk::Command& command,
                                          std::optional<Json>& first) {
    return run_child(name, command, [&](Json&& line) {
        if (!first) first = std::move(line);
    });
}

lk::Result<std::uint32_t> run_child_collect(std::string_view name, const lk::Command& command,
                                            std::vector<Json>& lines) {
    return run_child(name, command, [&](Json&& line) { lines.push_back(std::move(line)); });
}

lk::Result<std::uint32_t> run_child_forwarding(std::string_view name, const lk::Command& command,
                                               const StartedHook& started, bool& done,
                                               std::optional<std::string>& error,
                                               shell::Channel& channel) {
    auto forward = [&](Json&& line) {
        if (event_is(line, bridge::event::done)) done = true;
        // Of two error lines "a" and "b", "a" is kept, yet both are sent on.
        if (event_is(line, bridge::event::error) && !error) error = error_text_of(line);
        channel.send(line);
    };
    return run_child(name, command, forward, started);
}

}  // namespace larkspire
