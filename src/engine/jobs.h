#pragma once
// The table of protect jobs that are registered and have not answered yet, and
// cancelling them. Lock order: `Jobs` before a job's child lock, never the reverse.

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/kill_on_close.h"
#include "platform/result.h"

namespace larkspire {

struct JobControl {
    // Set once by cancel(), never cleared.
    std::atomic<bool> cancelled{false};
    // The engine's process group while the engine runs; filled and emptied by
    // the job runner.
    std::mutex child_lock;
    std::shared_ptr<lk::KillOnClose> child;

    // Marks the job cancelled, then ends its engine when one runs. The flag comes
    // first: the runner fills the slot before it reads the flag, so whichever of
    // the two comes second ends the engine.
    void cancel();
};

class Jobs {
public:
    // Looks the id up and inserts it in one holding of the lock; false when the
    // id is already registered.
    bool insert(const std::string& job, std::shared_ptr<JobControl> control);
    void remove(const std::string& job);
    std::shared_ptr<JobControl> find(const std::string& job) const;
    std::size_t count() const;
    // JobControl::cancel on every registered job; nothing waits for the engines.
    void cancel_all();

private:
    mutable std::mutex lock_;
    std::unordered_map<std::string, std::shared_ptr<JobControl>> jobs_;
};

// 36 bytes: '-' at 8, 13, 18 and 23, '0'-'9' or 'a'-'f' everywhere else.
bool valid_job_id(std::string_view job);

std::string job_already_running();

// The `cancel` command: "invalid job id" for a malformed id; success whether or
// not the job was running.
lk::Status cancel(Jobs& jobs, const std::string& job);

}  // namespace larkspire
