#pragma once
// Where every child process is created: one thread that lives as long as the
// program. A child's parent-death signal belongs to the thread that created it,
// so creating children on short-lived pool threads would kill them when such a
// thread retires; creating them all here also makes them one at a time.

#include <sys/types.h>

namespace lk {

// Everything the new child needs, prepared by the caller; the pointers stay valid
// until start_child returns. The three descriptors are >= 3 and close-on-exec.
struct ChildSetup {
    const char* program;       // absolute path
    char* const* argv;
    char* const* envp;
    const char* working_dir;   // nullptr: the program's own
    int stdin_fd;
    int stdout_fd;
    int stderr_fd;
};

struct StartedChild {
    pid_t pid = -1;  // when error is 0
    int error = 0;   // errno of the failure
};

// Starts the program in a session and process group of its own, with the three
// descriptors as its standard streams, every other descriptor closed, default
// signal handling, and SIGKILL as its parent-death signal.
StartedChild start_child(const ChildSetup& setup);

}  // namespace lk
