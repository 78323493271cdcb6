#pragma once
// The shared holder of one child's process group. The child leads a session and
// process group of its own, and every process it starts stays in that group
// unless it leaves on purpose. Ending the holder kills the whole group; letting
// go of the last holder does the same. The leader is reaped only after its group
// has been killed, so the group id can never be reused under us.
//
// When the program dies outright, the process guard (process_guard.h) kills every
// group that still had a holder: it holds a group from its start
// (start_guarded_child) until the holder lets go. A process that left its group
// (setsid, setpgid) is out of reach of both.
//
// A child that stayed in our own group (a helper of the engine, which whoever
// ends the engine's group ends too) is held the same way, but killed alone.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/result.h"
#include "platform/unique_fd.h"

namespace lk {

class KillOnClose {
public:
    // `own_group`: the child leads a group of its own; else it is killed alone.
    explicit KillOnClose(pid_t leader, bool own_group = true);
    // Kills the group and reaps the leader (without waiting for it here).
    ~KillOnClose();
    KillOnClose(const KillOnClose&) = delete;
    KillOnClose& operator=(const KillOnClose&) = delete;

    // Sends SIGKILL to the whole group. Any thread, any time, any number of times.
    void end();

    // Waits until the leader has exited and answers its exit status, leaving it
    // unreaped: its exit code; 1 when it was killed through end(); 128 + the
    // signal number when another signal ended it. An error when waiting fails.
    Result<std::uint32_t> wait();

    pid_t leader() const { return leader_; }

    // Becomes readable once end() has been called, so a reader of the child's
    // output can stop waiting for processes that left the group and still hold it.
    int ended_fd() const { return ended_fd_.get(); }

private:
    const pid_t leader_;
    const bool own_group_;
    std::atomic<bool> ended_{false};
    UniqueFd ended_fd_;
};

// Takes charge of a child that leads its own process group (or, without
// `own_group`, of one that stayed in ours).
std::shared_ptr<KillOnClose> kill_on_close(pid_t leader, bool own_group = true);

// Kills every group that still has a holder. For the program's exit; it also runs
// by itself when the program exits normally.
void end_all_process_groups();

}  // namespace lk
