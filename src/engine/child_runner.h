#pragma once
// The one runner of children that report through event lines: start the child,
// drain its standard error on a thread of its own, hand each object line of its
// standard output to the variant's handling, wait, and answer the exit status or
// an error text. `name` is the word the messages use ("engine", "installer").
//
// If no thread can be started for standard error, the runner throws: the calling
// task then fails abnormally, and the child is killed on the way out.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/event_lines.h"
#include "platform/process.h"
#include "platform/result.h"
#include "shell/channel.h"

namespace larkspire {

// Called once the child runs, before any line is read, with its process group.
using StartedHook = std::function<void(const std::shared_ptr<lk::KillOnClose>&)>;

lk::Result<std::uint32_t> run_child(std::string_view name, const lk::Command& command,
                                    const std::function<void(Json&&)>& handle,
                                    const StartedHook& started = {});

// Keeps the first object line; later ones are read and dropped.
lk::Result<std::uint32_t> run_child_first(std::string_view name, const lk::Command& command,
                                          std::optional<Json>& first);

// Appends every object line, in order.
lk::Result<std::uint32_t> run_child_collect(std::string_view name, const lk::Command& command,
                                            std::vector<Json>& lines);

// The installer's run: `started` gets the child's group before any line is read
// (the installer slot keeps it, so the installer can be cancelled); sends every
// object line on `channel`; a `done` line sets `done`; the first `error` line
// sets `error`.
lk::Result<std::uint32_t> run_child_forwarding(std::string_view name, const lk::Command& command,
                                               const StartedHook& started, bool& done,
                                               std::optional<std::string>& error,
                                               shell::Channel& channel);

}  // namespace larkspire
