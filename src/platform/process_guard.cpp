#include "platform/process_guard.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <unordered_set>

namespace lk {

namespace {

// One record per message: a group to hold (positive) or to let go (negative).
using Record = std::int32_t;

constexpr std::size_t guard_capacity = 16384;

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

class Guard {
public:
    void hold(pid_t group) {
        std::lock_guard lock(mutex_);
        held_.insert(group);
        send(group);
    }

    void let_go(pid_t group) {
        std::lock_guard lock(mutex_);
        if (held_.erase(group)) send(-group);
    }

    pid_t pid() {
        std::lock_guard lock(mutex_);
        return pid_;
    }

private:
    // A guard that went away (someone killed it) is replaced, and told again of
    // every group held.
    void send(Record record) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (socket_ < 0 && !start()) return;
            if (::send(socket_, &record, sizeof record, MSG_NOSIGNAL) == sizeof record) return;
            stop();
        }
    }

    bool start() {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
        const pid_t pid = fork();
        if (pid == 0) guard_main(ends[1]);
        ::close(ends[1]);
        if (pid < 0) {
            ::close(ends[0]);
            return false;
        }
        socket_ = ends[0];
        pid_ = pid;
        for (pid_t group : held_) {
            const Record record = group;
            if (::send(socket_, &record, sizeof record, MSG_NOSIGNAL) != sizeof record) break;
        }
        return true;
    }

    void stop() {
        ::close(socket_);
        socket_ = -1;
        if (pid_ > 0) waitpid(pid_, nullptr, WNOHANG);
        pid_ = -1;
    }

    std::mutex mutex_;
    std::unordered_set<pid_t> held_;
    int socket_ = -1;
    pid_t pid_ = -1;
};

Guard& guard() {
    static Guard* g = new Guard;  // never destroyed: its socket closes with the process
    return *g;
}

}  // namespace

void guard_group(pid_t group) {
    if (group > 0) guard().hold(group);
}

void unguard_group(pid_t group) {
    if (group > 0) guard().let_go(group);
}

pid_t process_guard_pid() { return guard().pid(); }

}  // namespace lk
