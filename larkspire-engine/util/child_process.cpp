#include "util/child_process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/system_error.h"

extern char** environ;

namespace lke {

namespace {

constexpr std::size_t kTailBytes = 4096;

struct SpawnActions {
    posix_spawn_file_actions_t actions;
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct SpawnAttr {
    posix_spawnattr_t attr;
    SpawnAttr() { posix_spawnattr_init(&attr); }
    ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

// The child's ends are moved above every target descriptor, so that one dup2
// never overwrites the source of another.
UniqueFd above_targets(UniqueFd fd) {
    int high = fcntl(fd.get(), F_DUPFD_CLOEXEC, 64);
    if (high < 0) return fd;
    return UniqueFd(high);
}

// A copy of a descriptor the caller keeps, above the targets.
lk::Result<UniqueFd> copy_above_targets(int fd) {
    int high = fcntl(fd, F_DUPFD_CLOEXEC, 64);
    if (high < 0) return lk::err(lk::last_os_error_text());
    return UniqueFd(high);
}

std::string last_line(const std::string& text) {
    std::size_t end = text.find_last_not_of(" \r\n\t");
    if (end == std::string::npos) return {};
    std::size_t start = text.find_last_of('\n', end);
    start = start == std::string::npos ? 0 : start + 1;
    return text.substr(start, end - start + 1);
}

}  // namespace

lk::Result<std::unique_ptr<ChildProcess>> ChildProcess::start(const std::vector<std::string>& argv,
                                                              const ChildOptions& options) {
    std::unique_ptr<ChildProcess> child(new ChildProcess());
    child->name_ = argv.at(0);
    SpawnActions fa;

    UniqueFd child_in, child_out;
    if (options.pipe_stdin) {
        auto p = make_pipe();
        if (!p) return lk::err(p.error());
        child_in = above_targets(std::move(p->first));
        child->stdin_ = std::move(p->second);
        enlarge_pipe(child->stdin_.get());
        posix_spawn_file_actions_adddup2(&fa.actions, child_in.get(), 0);
    } else if (options.stdin_from >= 0) {
        auto copy = copy_above_targets(options.stdin_from);
        if (!copy) return lk::err(copy.error());
        child_in = std::move(*copy);
        posix_spawn_file_actions_adddup2(&fa.actions, child_in.get(), 0);
    } else {
        posix_spawn_file_actions_addopen(&fa.actions, 0, "/dev/null", O_RDONLY, 0);
    }
    if (options.pipe_stdout) {
        auto p = make_pipe();
        if (!p) return lk::err(p.error());
        child->stdout_ = std::move(p->first);
        child_out = above_targets(std::move(p->second));
        enlarge_pipe(child_out.get());
        posix_spawn_file_actions_adddup2(&fa.actions, child_out.get(), 1);
    } else {
        posix_spawn_file_actions_addopen(&fa.actions, 1, "/dev/null", O_WRONLY, 0);
    }
    auto err_pipe = make_pipe();
    if (!err_pipe) return lk::err(err_pipe.error());
    err_pipe->second = above_targets(std::move(err_pipe->second));
    posix_spawn_file_actions_adddup2(&fa.actions, err_pipe->second.get(), 2);
    std::vector<UniqueFd> extras;
    for (std::size_t i = 0; i < options.extra_fds.size(); ++i) {
        auto copy = copy_above_targets(options.extra_fds[i]);
        if (!copy) return lk::err(copy.error());
        posix_spawn_file_actions_adddup2(&fa.actions, copy->get(), 3 + static_cast<int>(i));
        extras.push_back(std::move(*copy));
    }

    // We ignore SIGPIPE ourselves; the child gets the default back.
    SpawnAttr sa;
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&sa.attr, &defaults);
    posix_spawnattr_setflags(&sa.attr, POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawnp(&pid, args[0], &fa.actions, &sa.attr, args.data(), environ);
    if (rc != 0) return lk::err(lk::os_error_text(rc));
    child->pid_ = pid;

    // the child's ends belong to the child now
    child_in.reset();
    child_out.reset();
    err_pipe->second.reset();
    extras.clear();

    child->stderr_tail_ = std::make_shared<std::string>();
    auto tail = child->stderr_tail_;
    int err_fd = err_pipe->first.release();
    child->stderr_reader_ = std::thread([tail, err_fd] {
        UniqueFd fd(err_fd);
        char buf[4096];
        for (;;) {
            ssize_t r = ::read(fd.get(), buf, sizeof buf);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            tail->append(buf, static_cast<std::size_t>(r));
            if (tail->size() > 2 * kTailBytes) tail->erase(0, tail->size() - kTailBytes);
        }
    });
    return child;
}

ChildProcess::~ChildProcess() {
    stdin_.reset();
    stdout_.reset();
    if (!reaped_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        wait();
    }
    if (stderr_reader_.joinable()) stderr_reader_.join();
}

void ChildProcess::terminate() {
    std::lock_guard lock(reap_mutex_);
    if (!reaped_ && pid_ > 0) ::kill(pid_, SIGKILL);
}

int ChildProcess::wait() {
    if (reaped_) return status_;
    // our end of its input would keep it waiting for more
    stdin_.reset();
    int raw = 0;
    // wait without reaping, so terminate() can still signal the pid until it is freed here
    siginfo_t info;
    while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    {
        std::lock_guard lock(reap_mutex_);
        while (waitpid(pid_, &raw, 0) < 0) {
            if (errno != EINTR) {
                raw = 0;
                break;
            }
        }
        reaped_ = true;
    }
    if (WIFEXITED(raw)) status_ = WEXITSTATUS(raw);
    else if (WIFSIGNALED(raw)) status_ = 128 + WTERMSIG(raw);
    else status_ = 1;
    if (stderr_reader_.joinable()) stderr_reader_.join();
    return status_;
}

std::string ChildProcess::error_tail() const {
    if (!reaped_ || !stderr_tail_) return {};
    return *stderr_tail_;
}

std::string ChildProcess::failure_text(int status) const {
    std::string line = last_line(error_tail());
    if (line.empty()) {
        if (status > 128) return name_ + " ended by signal " + std::to_string(status - 128);
        return name_ + " failed with exit code " + std::to_string(status);
    }
    return name_ + ": " + line;
}

lk::Result<ChildOutput> run_capture(const std::vector<std::string>& argv) {
    ChildOptions options;
    options.pipe_stdout = true;
    auto child = ChildProcess::start(argv, options);
    if (!child) return lk::err(child.error());
    std::string out;
    char buf[16384];
    for (;;) {
        ssize_t r = ::read((*child)->stdout_fd(), buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        out.append(buf, static_cast<std::size_t>(r));
    }
    int status = (*child)->wait();
    return ChildOutput{status, std::move(out)};
}

}  // namespace lke
