#include "platform/process_guard.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "platform/unique_fd.h"

namespace lk {

namespace {

// One record per message: a group to hold (positive) or to let go (negative). A
// leader sends its own record as it starts (spawner.cpp), in the same form.
using Record = std::int32_t;

constexpr std::size_t guard_capacity = 16384;
constexpr std::size_t guard_count = std::extent_v<decltype(ChildSetup::guard_sockets)>;

// The guard's body. It runs in a fork of a program with many threads, so it
// allocates nothing and takes no lock: system calls on its own static table only.
[[noreturn]] void guard_main(int socket) {
    static pid_t groups[guard_capacity];
    std::size_t count = 0;

    // Signals meant for the program's terminal or session are not for the guard:
    // it ends when the program does.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2}) sigaction(sig, &ignore, nullptr);
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGCHLD, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    setsid();
    prctl(PR_SET_NAME, "larkspire-guard");
    // Nothing of the program's stays open here: no pipe of a child, no window.
    if (socket != 0) {
        dup2(socket, 0);
        socket = 0;
    }
    syscall(SYS_close_range, 1U, ~0U, 0U);

    unsigned char buffer[sizeof(Record)];
    std::size_t filled = 0;
    for (;;) {
        const ssize_t n = read(socket, buffer + filled, sizeof buffer - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        filled += static_cast<std::size_t>(n);
        if (filled < sizeof buffer) continue;
        filled = 0;
        Record record;
        __builtin_memcpy(&record, buffer, sizeof record);
        const pid_t group = record > 0 ? record : -record;
        std::size_t at = 0;
        while (at < count && groups[at] != group) ++at;
        if (record > 0) {
            if (at == count && count < guard_capacity) groups[count++] = group;
        } else if (at < count) {
            groups[at] = groups[--count];
        }
    }
    for (std::size_t i = 0; i < count; ++i) kill(-groups[i], SIGKILL);
    _exit(0);
}

// One guard: its pid, and our end of its socket.
struct GuardProcess {
    int socket = -1;
    pid_t pid = -1;
};

class Guards {
public:
    StartedChild start_held(ChildSetup setup) {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < guard_count; ++i) {
            if (guards_[i].socket < 0) start(guards_[i]);
            // Stays ours while the child may write to it: only the watcher closes it, under the lock.
            setup.guard_sockets[i] = guards_[i].socket;
        }
        setup.new_session = true;
        const StartedChild started = start_child(setup);
        if (started.error == 0) {
            held_.insert(started.pid);
            // Told once more from here: the child's word is lost for a guard that
            // died meanwhile, and a second one changes nothing.
            send(started.pid);
        }
        return started;
    }

    void let_go(pid_t group) {
        std::lock_guard lock(mutex_);
        if (held_.erase(group)) send(-group);
    }

    std::vector<pid_t> pids() {
        std::lock_guard lock(mutex_);
        std::vector<pid_t> running;
        for (const GuardProcess& guard : guards_)
            if (guard.pid > 0) running.push_back(guard.pid);
        return running;
    }

private:
    // A guard that went away is replaced and told again of every group held (this
    // record's change included): by the watcher, or here when there is none.
    void send(Record record) {
        for (GuardProcess& guard : guards_) {
            if (guard.socket < 0 && !start(guard)) continue;
            if (::send(guard.socket, &record, sizeof record, MSG_NOSIGNAL) == sizeof record || watching_) continue;
            stop(guard);
            if (guard.pid > 0) waitpid(guard.pid, nullptr, WNOHANG);
            start(guard);
        }
    }

    bool start(GuardProcess& guard) {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
        const pid_t pid = fork();
        if (pid == 0) guard_main(ends[1]);
        ::close(ends[1]);
        if (pid < 0) {
            ::close(ends[0]);
            return false;
        }
        guard.socket = ends[0];
        guard.pid = pid;
        for (pid_t group : held_) {
            const Record record = group;
            if (::send(guard.socket, &record, sizeof record, MSG_NOSIGNAL) != sizeof record) break;
        }
        watch();
        return true;
    }

    void stop(GuardProcess& guard) {
        ::close(guard.socket);
        guard.socket = -1;
    }

    // Has the watcher look at the guards' sockets again; starts it the first time.
    void watch() {
        if (!watching_ && wake_) {
            try {
                std::thread([this] { watcher(); }).detach();
                watching_ = true;
            } catch (const std::system_error&) {
                return;  // no watcher: a dead guard is noticed at the next message
            }
        }
        const std::uint64_t one = 1;
        (void)!::write(wake_.get(), &one, sizeof one);
    }

    // A guard's socket hangs up only when the guard has died: the watcher then
    // starts a new one at once, told of every group held, while the other guard
    // holds them. Only the watcher closes a socket once it runs, so the sockets
    // it waits on stay the guards'.
    void watcher() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        for (;;) {
            pollfd waits[1 + guard_count];
            waits[0] = {wake_.get(), POLLIN, 0};
            {
                std::lock_guard lock(mutex_);
                for (std::size_t i = 0; i < guard_count; ++i) waits[1 + i] = {guards_[i].socket, POLLRDHUP, 0};
            }
            while (poll(waits, 1 + guard_count, -1) < 0 && errno == EINTR) {
            }
            std::uint64_t woken;
            if (waits[0].revents) (void)!::read(wake_.get(), &woken, sizeof woken);
            std::vector<pid_t> dead;
            {
                std::lock_guard lock(mutex_);
                for (std::size_t i = 0; i < guard_count; ++i) {
                    if (waits[1 + i].fd < 0 || waits[1 + i].revents == 0) continue;
                    dead.push_back(guards_[i].pid);
                    stop(guards_[i]);
                    start(guards_[i]);
                }
            }
            for (pid_t pid : dead) waitpid(pid, nullptr, 0);
        }
    }

    std::mutex mutex_;
    GuardProcess guards_[guard_count];
    std::unordered_set<pid_t> held_;
    const UniqueFd wake_{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    bool watching_ = false;
};

Guards& guards() {
    static Guards* g = new Guards;  // never destroyed: the guards' sockets close with the process
    return *g;
}

}  // namespace

StartedChild start_guarded_child(ChildSetup setup) { return guards().start_held(setup); }

void unguard_group(pid_t group) {
    if (group > 0) guards().let_go(group);
}

std::vector<pid_t> process_guard_pids() { return guards().pids(); }

}  // namespace lk
