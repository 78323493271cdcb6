#pragma once
// What ends our children's process groups when the program itself dies
// abruptly (kill -9, a crash): a small guard process, forked once, that holds
// one end of a socket. The program tells it each group it takes charge of and
// each one it lets go of; when the program's end closes, however the program
// ended, the guard kills every group it still holds and ends. A direct child
// dies with the program through its parent-death signal; its own children
// (an installer's downloads, the engine's ffmpeg) need the guard.

#include <sys/types.h>

namespace lk {

// Both never fail and never block for long; without a guard (it could not be
// started) they change nothing.
void guard_group(pid_t group);
void unguard_group(pid_t group);

// The guard's pid, for tests; -1 when none runs.
pid_t process_guard_pid();

}  // namespace lk
