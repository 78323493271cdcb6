#include "util/child_process.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace lke {

namespace {

constexpr std::size_t kTailBytes = 4096;

// ffmpeg's lines that only say that an earlier error stopped something: never the cause.
bool is_summary(const std::string& line) {
    for (const char* words : {"Error marking filters as finished", "Error while decoding stream",
                              "Error splitting the input into NAL units", "missing picture in access unit",
                              "Error while filtering", "Failed to inject frame into filter network",
                              "Error while processing the decoded data", "Error reinitializing filters",
                              "Cannot determine format of input stream",
                              "Conversion failed", "Last message repeated"})
        if (line.find(words) != std::string::npos) return true;
    return false;
}

// The line of what a child wrote on standard error that tells what went wrong: the last
// one that is not a summary of an earlier one (else the last line), and with named set
// the last such line that names the decoder or demuxer, if any ("[flac @ 0x55…] invalid
// residual" gives "flac: invalid residual"). "" when it said nothing.
std::string telling_line(const std::string& text, bool named) {
    std::string last, cause, named_cause;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '.')) line.pop_back();
        if (line.empty()) continue;
        auto close = line.find("] ");
        if (line[0] == '[' && close != std::string::npos) {
            std::string who = line.substr(1, line.find(' ') - 1);
            line = who.substr(0, who.find(',')) + ": " + line.substr(close + 2);
            if (!is_summary(line)) named_cause = line;
        }
        last = line;
        if (!is_summary(line)) cause = line;
    }
    if (named && !named_cause.empty()) return named_cause;
    return cause.empty() ? last : cause;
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
    std::string line = telling_line(error_tail(), false);
    if (line.empty()) {
        if (status > 128) return name_ + " ended by signal " + std::to_string(status - 128);
        return name_ + " failed with exit code " + std::to_string(status);
    }
    return name_ + ": " + line;
}

std::string ChildProcess::complaint() const { return telling_line(error_tail(), true); }

}  // namespace lke
