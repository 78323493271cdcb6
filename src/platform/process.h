#pragma once
// Child processes, the program's and the engine's alike: started without a
// terminal in a process group of their own (see kill_on_close.h) unless the
// command keeps them in ours, standard input
// from /dev/null and standard output and standard error as pipes to us, unless
// the command asks for other standard streams.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/kill_on_close.h"
#include "platform/result.h"
#include "platform/unique_fd.h"

namespace lk {

namespace fs = std::filesystem;

struct Command {
    Command() = default;
    explicit Command(fs::path to_run, std::vector<std::string> arguments = {})
        : program(std::move(to_run)), args(std::move(arguments)) {}
    // argv[0] is the program, the rest its arguments.
    static Command from_argv(const std::vector<std::string>& argv) {
        return Command(argv.at(0), std::vector<std::string>(argv.begin() + 1, argv.end()));
    }

    // A relative path counts from our working folder; a bare name is looked up in
    // our PATH.
    fs::path program;
    std::vector<std::string> args;  // after the program's own name
    fs::path working_dir;           // empty: ours
    // Left out of our own environment; names compare exactly.
    std::vector<std::string> env_remove;
    // Then set over it, in this order; names compare exactly.
    std::vector<std::pair<std::string, std::string>> env;

    // Standard input: /dev/null, a pipe from us (Child::in), or a descriptor of ours.
    bool pipe_stdin = false;
    int stdin_from = -1;
    // Standard output: a pipe to us (Child::out), else /dev/null.
    bool pipe_stdout = true;
    // Descriptors of ours the child gets as 3, 4, ... in this order; ours stay open.
    std::vector<int> extra_fds;
    // False: the child stays in our session and process group, so whoever ends
    // our group ends it too (the engine's helpers); its holder kills it alone.
    bool own_group = true;
};

struct Child {
    std::shared_ptr<KillOnClose> group;  // the first holder
    UniqueFd in;                         // write end of its standard input, when piped
    UniqueFd out;                        // read end of its standard output, when piped
    UniqueFd err;                        // read end of its standard error
};

// Starts the command. The error is the system's text ("... (os error N)"); on
// failure nothing is left running.
Result<Child> spawn_hidden(const Command& command);

// What a child wrote on standard output and how it ended (as KillOnClose::wait).
struct Captured {
    std::uint32_t status = 0;
    std::string out;
};

// Runs the command to its end: collects its standard output and drains its
// standard error meanwhile. An error when it cannot start, its output cannot be
// read to the end, or waiting for it fails; nothing is left running then.
Result<Captured> run_capture(const Command& command);

// Body of a child's standard-error thread: reads the pipe to its end and throws
// the bytes away, so the child never stalls on a full pipe.
void drain_stderr(UniqueFd err);
// The same, ending early once `stop` becomes readable (see KillOnClose::ended_fd).
void drain_stderr_until(UniqueFd err, int stop);

}  // namespace lk
