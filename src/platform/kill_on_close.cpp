#include "platform/kill_on_close.h"

#include <signal.h>
#include <sys/eventfd.h>
#include <sys/wait.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "platform/process_guard.h"
#include "platform/system_error.h"

namespace lk {

namespace {

// Every live group, so the program's exit can end them all.
struct Registry {
    std::mutex mutex;
    std::unordered_set<KillOnClose*> live;
};

Registry& registry() {
    static Registry* r = [] {
        auto* made = new Registry;  // never destroyed: other threads may outlive main
        std::atexit(end_all_process_groups);
        return made;
    }();
    return *r;
}

// Reaps killed leaders that had not died yet, off the caller's thread.
class Reaper {
public:
    void reap(pid_t pid) {
        std::unique_lock lock(mutex_);
        if (!running_) {
            try {
                std::thread([this] { loop(); }).detach();
                running_ = true;
            } catch (const std::system_error&) {
                lock.unlock();
                wait_for(pid);
                return;
            }
        }
        queue_.push_back(pid);
        wake_.notify_one();
    }

private:
    static void wait_for(pid_t pid) {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return !queue_.empty(); });
            pid_t pid = queue_.front();
            queue_.pop_front();
            lock.unlock();
            wait_for(pid);
            lock.lock();
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<pid_t> queue_;
    bool running_ = false;
};

void reap(pid_t pid) {
    for (;;) {
        pid_t r = waitpid(pid, nullptr, WNOHANG);
        if (r == 0) break;                  // killed, not dead yet
        if (r < 0 && errno == EINTR) continue;
        return;                             // reaped, or not ours to reap
    }
    static Reaper* reaper = new Reaper;
    reaper->reap(pid);
}

}  // namespace

KillOnClose::KillOnClose(pid_t leader, bool own_group)
    : leader_(leader), own_group_(own_group), ended_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.live.insert(this);
}

KillOnClose::~KillOnClose() {
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        r.live.erase(this);
    }
    ::kill(own_group_ ? -leader_ : leader_, SIGKILL);
    // The guard lets go before the leader is reaped: after that the group id may
    // belong to someone else.
    if (own_group_) unguard_group(leader_);
    reap(leader_);
}

void KillOnClose::end() {
    ended_.store(true);  // before the signal, so wait() sees why the leader died
    ::kill(own_group_ ? -leader_ : leader_, SIGKILL);
    const std::uint64_t one = 1;
    if (ended_fd_) (void)!::write(ended_fd_.get(), &one, sizeof one);
}

Result<std::uint32_t> KillOnClose::wait() {
    siginfo_t info = {};
    while (waitid(P_PID, leader_, &info, WEXITED | WNOWAIT) != 0) {
        if (errno != EINTR) return err(os_error_text(errno));
    }
    if (info.si_code == CLD_EXITED) return static_cast<std::uint32_t>(info.si_status);
    if (info.si_status == SIGKILL && ended_.load()) return 1u;
    return static_cast<std::uint32_t>(128 + info.si_status);
}

std::shared_ptr<KillOnClose> kill_on_close(pid_t leader, bool own_group) {
    return std::make_shared<KillOnClose>(leader, own_group);
}

void end_all_process_groups() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    for (KillOnClose* group : r.live) group->end();
}

}  // namespace lk
