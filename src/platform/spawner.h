#pragma once
// Where every child process is created: one thread that lives as long as the
// program. A child's parent-death signal belongs to the thread that created it,
// so creating children on short-lived pool threads would kill them when such a
// thread retires; creating them all here also makes them one at a time.

#include <sys/types.h>

namespace lk {

// Everything the new child needs, prepared by the caller; the pointers stay valid
// until start_child returns. Every descriptor given is close-on-exec and lies
// above 2 + extra_count, so none is the target of another.
struct ChildSetup {
    const char* program;       // absolute path
    char* const* argv;
    char* const* envp;
    const char* working_dir;   // nullptr: the program's own
    int stdin_fd;
    int stdout_fd;
    int stderr_fd;
    const int* extra_fds;      // become the child's 3, 4, ...
    int extra_count;
    bool new_session;          // false: the child stays in our session and group
    // The process guards' sockets (process_guard.h), on which a child in a new
    // session tells each guard of its group before it runs the program; -1: none.
    int guard_sockets[2] = {-1, -1};
};

struct StartedChild {
    pid_t pid = -1;  // when error is 0
    int error = 0;   // errno of the failure
};

// Starts the program in a session and process group of its own (unless
// `new_session` is false), with the three
// descriptors as its standard streams and the extra ones after them, every other
// descriptor closed, default signal handling, and SIGKILL as its parent-death
// signal.
StartedChild start_child(const ChildSetup& setup);

}  // namespace lk
