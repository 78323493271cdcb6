#include "util/child_process.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace lke {

namespace {

constexpr std::size_t kTailBytes = 4096;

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
    lk::Command command = lk::Command::from_argv(argv);
    command.pipe_stdin = options.pipe_stdin;
    command.stdin_from = options.stdin_from;
    command.pipe_stdout = options.pipe_stdout;
    command.extra_fds = options.extra_fds;
    // In the engine's own group: whoever ends the engine's group ends it too.
    command.own_group = false;
    auto started = lk::spawn_hidden(command);
    if (!started) return lk::err(started.error());

    std::unique_ptr<ChildProcess> child(new ChildProcess());
    child->name_ = argv.at(0);
    child->child_ = std::move(*started);
    // Whole frames pass through these pipes; larger buffers mean fewer switches.
    if (child->child_.in) lk::enlarge_pipe(child->child_.in.get());
    if (child->child_.out) lk::enlarge_pipe(child->child_.out.get());

    child->stderr_tail_ = std::make_shared<std::string>();
    auto tail = child->stderr_tail_;
    child->stderr_reader_ = std::thread([tail, fd = std::move(child->child_.err)] {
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
    child_.in.reset();
    child_.out.reset();
    if (!waited_) {
        terminate();
        wait();
    }
    if (stderr_reader_.joinable()) stderr_reader_.join();
    // Letting go of the group's holder reaps the child.
}

void ChildProcess::terminate() {
    // Killed, not ended through the holder's end(): its status then tells that a
    // signal ended it (128 + SIGKILL). It is reaped only when the holder goes,
    // so the pid is still its own.
    ::kill(child_.group->leader(), SIGKILL);
}

int ChildProcess::wait() {
    if (waited_) return status_;
    // our end of its input would keep it waiting for more
    child_.in.reset();
    auto status = child_.group->wait();
    waited_ = true;
    status_ = status ? static_cast<int>(*status) : 1;
    if (stderr_reader_.joinable()) stderr_reader_.join();
    return status_;
}

std::string ChildProcess::error_tail() const {
    if (!waited_ || !stderr_tail_) return {};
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

std::string ChildProcess::complaint() const {
    const std::string text = error_tail();
    std::string last, named;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '.')) line.pop_back();
        if (line.empty() || line.rfind("    Last message repeated", 0) == 0) continue;
        last = line;
        auto close = line.find("] ");
        if (line[0] == '[' && close != std::string::npos) {
            std::string who = line.substr(1, line.find(' ') - 1);
            named = who.substr(0, who.find(',')) + ": " + line.substr(close + 2);
        }
    }
    return named.empty() ? last : named;
}

}  // namespace lke
