#include "platform/spawner.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace lk {

namespace {

struct CloneArgs {
    const ChildSetup* setup;
    pid_t parent;
    volatile int error;  // written by the child when it cannot run the program
};

// The kernel's own signal action record; all zero bytes is SIG_DFL with no
// flags and an empty mask on every architecture.
struct KernelSigaction {
    unsigned long words[4];
};
constexpr unsigned long kernel_sigset_bytes = 8;

// Runs in the new process while it still shares our memory (CLONE_VM|CLONE_VFORK),
// on a stack of its own and with the spawner thread's thread-local storage. So it
// calls the kernel directly: no allocation, no locks, no C library wrapper that a
// sanitizer intercepts, and no sanitizer instrumentation of its own (a sanitizer's
// bookkeeping of this stack would be wrong and shared with us).
__attribute__((no_sanitize("address", "undefined"))) int child_main(void* raw) {
    auto* args = static_cast<CloneArgs*>(raw);
    const ChildSetup& s = *args->setup;

    // Every signal arrives blocked (the spawner thread blocks them all); give the
    // program default handling before letting them through.
    const KernelSigaction dfl = {};
    for (int sig = 1; sig < _NSIG; ++sig) syscall(SYS_rt_sigaction, sig, &dfl, nullptr, kernel_sigset_bytes);

    const unsigned long none = 0;
    if (syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0UL, 0UL, 0UL) != 0) goto fail;
    if (syscall(SYS_getppid) != args->parent) syscall(SYS_exit_group, 127);  // the program died before the line above
    if (s.new_session && syscall(SYS_setsid) < 0) goto fail;
    if (s.new_session) {
        // A guard's word for "hold this group": its id as one 32-bit number. Not
        // waited for: a guard that cannot take it now hears it from the program.
        const std::int32_t group = static_cast<std::int32_t>(syscall(SYS_getpid));
        for (int guard : s.guard_sockets)
            if (guard >= 0) syscall(SYS_sendto, guard, &group, sizeof group, MSG_DONTWAIT | MSG_NOSIGNAL, nullptr, 0);
    }
    // The sources all lie above the targets, so never equal to one, as dup3 needs.
    if (syscall(SYS_dup3, s.stdin_fd, 0, 0) < 0 || syscall(SYS_dup3, s.stdout_fd, 1, 0) < 0 ||
        syscall(SYS_dup3, s.stderr_fd, 2, 0) < 0)
        goto fail;
    for (int i = 0; i < s.extra_count; ++i)
        if (syscall(SYS_dup3, s.extra_fds[i], 3 + i, 0) < 0) goto fail;
    if (s.working_dir && syscall(SYS_chdir, s.working_dir) != 0) goto fail;
    // Whatever else is open (ours or a library's) stays with us.
    syscall(SYS_close_range, static_cast<unsigned>(3 + s.extra_count), ~0U, 0U);
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, kernel_sigset_bytes);
    syscall(SYS_execve, s.program, s.argv, s.envp);
fail:
    args->error = errno ? errno : EINVAL;
    syscall(SYS_exit_group, 127);
    return 127;
}

struct Request {
    const ChildSetup* setup;
    StartedChild result;
    bool done = false;
};

class Spawner {
public:
    StartedChild start(const ChildSetup& setup) {
        std::unique_lock lock(mutex_);
        if (!running_) {
            try {
                std::thread([this] { loop(); }).detach();
                running_ = true;
            } catch (const std::system_error& e) {
                return {-1, e.code().value() ? e.code().value() : EAGAIN};
            }
        }
        Request request{&setup, {}};
        queue_.push_back(&request);
        wake_.notify_one();
        finished_.wait(lock, [&] { return request.done; });
        return request.result;
    }

private:
    void loop() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);

        constexpr std::size_t stack_size = 256 * 1024;
        void* stack = mmap(nullptr, stack_size, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        const int stack_error = stack == MAP_FAILED ? errno : 0;

        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return !queue_.empty(); });
            Request* request = queue_.front();
            queue_.pop_front();
            lock.unlock();
            request->result = stack_error ? StartedChild{-1, stack_error}
                                          : clone_child(*request->setup, static_cast<char*>(stack) + stack_size);
            lock.lock();
            request->done = true;
            finished_.notify_all();
        }
    }

    static StartedChild clone_child(const ChildSetup& setup, char* stack_top) {
        CloneArgs args{&setup, getpid(), 0};
        pid_t pid = clone(child_main, stack_top, CLONE_VM | CLONE_VFORK | SIGCHLD, &args);
        if (pid < 0) return {-1, errno};
        if (args.error) {
            int status;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return {-1, args.error};
        }
        return {pid, 0};
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    std::deque<Request*> queue_;
    bool running_ = false;
};

}  // namespace

StartedChild start_child(const ChildSetup& setup) {
    // Never destroyed: its thread runs until the program ends.
    static Spawner* spawner = new Spawner;
    return spawner->start(setup);
}

}  // namespace lk
