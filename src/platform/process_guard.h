#pragma once
// What ends our children's process groups when the program itself dies
// abruptly (kill -9, a crash): two small guard processes, forked from the
// program, each holding one end of a socket. Each guard hears of each group it
// is to hold from the group's leader itself, before that leader runs its
// program, and of each one let go of from the program; when the program's end
// closes, however the program ended, a guard kills every group it still holds
// and ends. A direct child dies with the program through its parent-death
// signal; its own children (an installer's downloads, the engine's ffmpeg) need
// the guards.
//
// A guard that dies (someone killed it) hangs up its socket: a thread of the
// program that watches the sockets notices at once and starts a new guard, told
// of every group held, while the other guard holds them all the time.

#include <sys/types.h>

#include <vector>

#include "platform/spawner.h"

namespace lk {

// Starts a child in a session and process group of its own (start_child), which
// tells the guards of its group before it runs its program: the program may die
// at any moment after this is called and leave nothing of that group behind.
// Without guards (none could be started) the child is started all the same.
StartedChild start_guarded_child(ChildSetup setup);

// Never fails and never blocks for long; a group the guards do not hold is left
// alone.
void unguard_group(pid_t group);

// The pids of the guards that run, for tests.
std::vector<pid_t> process_guard_pids();

}  // namespace lk
