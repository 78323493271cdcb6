/*
 * Turns a Command into a running child and hands back our ends of its pipes. spawn_hidden checks
 * the strings, resolves the program, builds the argument and environment lists, opens the
 * descriptors, then passes them all in one ChildSetup to start_guarded_child or start_child. The
 * child's ends belong to locals and close on return, so a reader of its output sees the end once
 * the child's side is closed. run_capture builds on this, with a second thread emptying standard
 * error.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <thread>

#include "platform/fd_io.h"
#include "platform/process_guard.h"
#include "platform/readable.h"
#include "platform/spawner.h"
#include "platform/system_error.h"

extern char** environ;

namespace lk {

namespace {

// The kernel reads these texts as C strings, so one with a NUL inside would be silently cut short
// there.
bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Folders usually pass X_OK too, hence the test for a regular file; stat follows symbolic links.
bool is_executable_file(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The absolute program path, or the text of why there is none.
Result<std::string> resolve_program(const fs::path& program) {
    const std::string& name = program.native();
    if (name.empty()) return err(os_error_text(ENOENT));
    if (name.front() == '/') return name;
    // A slash rules out the PATH search. The path is made absolute here because the child enters
    // working_dir before it runs the program: "tools/x" would otherwise count from there.
    if (name.find('/') != std::string::npos) {
        std::error_code ec;
        fs::path absolute = fs::absolute(program, ec);
        if (ec) return err(os_error_text(ec));
        return absolute.string();
    }
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    // An empty entry means the current folder: PATH "/a::/b" and the name "x" try /a/x, ./x and
    // /b/x in turn.
    for (;;) {
        auto colon = dirs.find(':');
        std::string dir(dirs.substr(0, colon));
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        // The candidate contains a slash, so this second call never searches again; it only makes
        // a relative hit absolute.
        if (is_executable_file(candidate)) return resolve_program(candidate);
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return err(os_error_text(ENOENT));
}

std::vector<std::string> child_environment(const Command& command) {
    std::vector<std::string> entries;
    for (char** e = environ; e && *e; ++e) entries.emplace_back(*e);
    for (const auto& name : command.env_remove) {
        // The "=" keeps the match exact: removing "PATH" leaves "PATHEXT=..." alone.
        const std::string prefix = name + "=";
        std::erase_if(entries, [&](const std::string& entry) { return entry.rfind(prefix, 0) == 0; });
    }
    // Each setting first drops an entry of the same name, so of A=1 and then A=2 only A=2 remains,
    // and a name also listed in env_remove ends up set.
    for (const auto& [name, value] : command.env) {
        const std::string prefix = name + "=";
        std::erase_if(entries, [&](const std::string& entry) { return entry.rfind(prefix, 0) == 0; });
        entries.push_back(prefix + value);
    }
    return entries;
}

// The result points into `texts`, which must outlive it unchanged; execve finds the end by the
// closing null.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (auto& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// Moves a descriptor to `lowest` or above, above every descriptor the child's
// standard streams and extra descriptors go to, so no dup onto a target
// overwrites another of its sources.
bool lift(UniqueFd& fd, int lowest) {
    if (fd.get() >= lowest) return true;
    int lifted = fcntl(fd.get(), F_DUPFD_CLOEXEC, lowest);
    if (lifted < 0) return false;
    fd.reset(lifted);
    return true;
}

struct Pipe {
    UniqueFd read, write;
};

// A pipe whose ends are numbered at `lowest` or above.
std::optional<Pipe> lifted_pipe(int lowest) {
    auto ends = make_pipe();
    if (!ends) return std::nullopt;
    Pipe p{std::move(ends->first), std::move(ends->second)};
    if (!lift(p.read, lowest) || !lift(p.write, lowest)) return std::nullopt;
    return p;
}

// A copy of one of our descriptors for the child; ours stays open.
UniqueFd copy_for_child(int fd, int lowest) {
    return UniqueFd(fcntl(fd, F_DUPFD_CLOEXEC, lowest));
}

}  // namespace

Result<Child> spawn_hidden(const Command& command) {
    if (has_nul(command.program.native()) || has_nul(command.working_dir.native()))
        return err(os_error_text(EINVAL));
    for (const auto& a : command.args)
        if (has_nul(a)) return err(os_error_text(EINVAL));
    // A name with "=" would shift the split: "A=B" set to "c" gives "A=B=c", which reads as A
    // holding "B=c".
    for (const auto& [name, value] : command.env)
        if (name.empty() || has_nul(name) || name.find('=') != std::string::npos || has_nul(value))
            return err(os_error_text(EINVAL));

    auto program = resolve_program(command.program);
    if (!program) return err(program.error());

    std::vector<std::string> argv_texts;
    argv_texts.reserve(command.args.size() + 1);
    // The child sees the program as the caller wrote it, not the resolved path.
    argv_texts.push_back(command.program.string());
    argv_texts.insert(argv_texts.end(), command.args.begin(), command.args.end());
    std::vector<std::string> env_texts = child_environment(command);
    std::vector<char*> argv = pointers(argv_texts);
    std::vector<char*> envp = pointers(env_texts);

    // Our ends and the child's sources all lie above its targets 0 to 2 + extras.
    const int lowest = 3 + static_cast<int>(command.extra_fds.size());
    // With two extra descriptors the child's targets are 0 to 4, so `lowest` is 5.
    Child child;
    UniqueFd child_in, child_out;
    if (command.pipe_stdin) {
        auto in = lifted_pipe(lowest);
        if (!in) return err(last_os_error_text());
        child_in = std::move(in->read);
        child.in = std::move(in->write);
    } else if (command.stdin_from >= 0) {
        child_in = copy_for_child(command.stdin_from, lowest);
    } else {
        child_in.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        // A failed lift empties child_in, so the one check below covers both open and lift.
        if (child_in && !lift(child_in, lowest)) child_in.reset();
    }
    if (!child_in) return err(last_os_error_text());
    if (command.pipe_stdout) {
        auto out = lifted_pipe(lowest);
        if (!out) return err(last_os_error_text());
        child_out = std::move(out->write);
        child.out = std::move(out->read);
    } else {
        child_out.reset(::open("/dev/null", O_WRONLY | O_CLOEXEC));
        if (child_out && !lift(child_out, lowest)) child_out.reset();
    }
    if (!child_out) return err(last_os_error_text());
    // Standard error is a pipe for every command, so the caller has to keep reading child.err or
    // the child can stall on it.
    auto errp = lifted_pipe(lowest);
    if (!errp) return err(last_os_error_text());
    std::vector<UniqueFd> extras;
    std::vector<int> extra_fds;
    // `extras` owns the copies while extra_fds lists their bare numbers, so both must live until
    // the child has started.
    for (int fd : command.extra_fds) {
        extras.push_back(copy_for_child(fd, lowest));
        if (!extras.back()) return err(last_os_error_text());
        extra_fds.push_back(extras.back().get());
    }

    ChildSetup setup{
        program->c_str(),
        argv.data(),
        envp.data(),
        command.working_dir.empty() ? nullptr : command.working_dir.c_str(),
        child_in.get(),
        child_out.get(),
        errp->write.get(),
        extra_fds.data(),
        static_cast<int>(extra_fds.size()),
        command.own_group,
    };
    // Both calls return only after the program has been executed or has failed to, so a failed
    // chdir or execve arrives here as an error, not as an exit status.
    StartedChild started = command.own_group ? start_guarded_child(setup) : start_child(setup);
    if (started.error) return err(os_error_text(started.error));
    child.group = kill_on_close(started.pid, command.own_group);
    child.err = std::move(errp->read);
    return child;
}

// Needs pipe_stdout, which is on by default. Both streams are read at once: a child blocked on a
// full standard error would never finish its output.
Result<Captured> run_capture(const Command& command) {
    auto child = spawn_hidden(command);
    if (!child) return err(child.error());
    std::thread drain(drain_stderr, std::move(child->err));

    Captured captured;
    int read_error = 0;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(child->out.get(), buffer, sizeof buffer);
        if (n > 0) {
            captured.out.append(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // Kept at once, since later calls may overwrite errno.
            if (n < 0) read_error = errno;
            break;
        }
    }
    // A broken read leaves the child to the group's end: it is not waited for.
    if (read_error) child->group->end();
    child->out.reset();
    auto status = child->group->wait();
    // Joined before each return below, as destroying a running std::thread would terminate the
    // program.
    drain.join();
    if (read_error) return err(os_error_text(read_error));
    if (!status) return err(status.error());
    captured.status = *status;
    return captured;
}

// With -1 there is no stop, and the blocking read does the waiting.
void drain_stderr(UniqueFd err) { drain_stderr_until(std::move(err), -1); }

void drain_stderr_until(UniqueFd err, int stop) {
    if (!err) return;
    char buffer[8192];
    // A readable `stop` wins even when bytes are left, and those stay unread.
    while (wait_readable(err.get(), stop)) {
        const ssize_t n = ::read(err.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
    }
}

}  // namespace lk
