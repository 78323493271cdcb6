#include "platform/process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/line_reader.h"
#include "platform/process_guard.h"
#include "platform/process_probe.h"
#include "support/env_guard.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using lk::Command;

namespace {

// Started with LK_TEST_ORPHAN_FILE set, this program only starts a child, writes
// the child's pid into that file and waits to be killed.
const bool orphan_helper = [] {
    const char* file = std::getenv("LK_TEST_ORPHAN_FILE");
    if (!file) return false;
    auto child = lk::spawn_hidden(Command{"/bin/sleep", {"1000"}});
    {
        std::ofstream out(std::string(file) + ".tmp");
        out << (child ? child->group->leader() : -1) << "\n";
    }
    fs::rename(std::string(file) + ".tmp", file);
    for (;;) pause();
}();

// Started with LK_TEST_GRANDCHILD_FILE set, this program starts a shell that
// starts a child of its own, writes that grandchild's pid into the file and
// waits to be killed.
const bool grandchild_helper = [] {
    const char* file = std::getenv("LK_TEST_GRANDCHILD_FILE");
    if (!file) return false;
    const std::string target = file;
    auto child = lk::spawn_hidden(Command{"/bin/sh", {"-c", "sleep 1000 & echo $! > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"; wait", "sh", target}});
    if (!child) std::ofstream(target) << "-1\n";
    for (;;) pause();
}();

// The process guards of the program `pid`: its children named larkspire-guard.
std::set<pid_t> guards_of(pid_t pid) {
    std::set<pid_t> guards;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream children(task.path() / "children");
        for (pid_t child; children >> child;) {
            std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
            std::string name;
            if (std::getline(comm, name) && name == "larkspire-guard" && process_alive(child)) guards.insert(child);
        }
    }
    return guards;
}

// This test program started as the helper `variable` selects (above), and the
// pid of the process the helper started, as it wrote it; 0 when none came.
struct HelperRun {
    lk::Result<lk::Child> program;
    pid_t started = 0;
};
HelperRun run_helper(const char* variable) {
    TempDir dir;
    const std::string pid_file = (dir / "pid").string();
    Command helper{"/proc/self/exe"};
    helper.env = {{variable, pid_file}};
    HelperRun run{lk::spawn_hidden(helper)};
    if (run.program.ok())
        if (auto pid = read_number_file(pid_file); pid && *pid > 0) run.started = static_cast<pid_t>(*pid);
    return run;
}

// Kills the program outright (it alone, not its children) and expects `orphan`,
// a process it started, to be gone soon after.
void expect_gone_with_the_program(const lk::Child& program, pid_t orphan, const char* what = "") {
    ::kill(program.group->leader(), SIGKILL);
    EXPECT_EQ(*program.group->wait(), 128u + SIGKILL) << what;
    const bool gone = gone_within(orphan, std::chrono::seconds(10));
    if (!gone) ::kill(orphan, SIGKILL);
    EXPECT_TRUE(gone) << what;
}

Command sh(const std::string& script, std::vector<std::string> extra = {}) {
    Command c{"/bin/sh", {"-c", script, "sh"}};
    c.args.insert(c.args.end(), extra.begin(), extra.end());
    return c;
}

// Runs a command to its end and answers its standard output and exit status.
struct Finished {
    std::string out;
    std::uint32_t status = 0;
};
Finished run(const Command& command) {
    auto child = lk::spawn_hidden(command);
    EXPECT_TRUE(child.ok()) << (child.ok() ? "" : child.error());
    if (!child.ok()) return {};
    std::thread drain(lk::drain_stderr, std::move(child->err));
    Finished f;
    lk::read_lines(std::move(child->out), [&](std::string_view l) { f.out.append(l).append("\n"); });
    auto status = child->group->wait();
    drain.join();
    EXPECT_TRUE(status.ok());
    f.status = status.ok() ? *status : 9999;
    return f;
}

}  // namespace

TEST(SpawnHidden, ArgumentsReachTheChildUnchanged) {
    auto f = run(sh("for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done", {"with space", "", "ünï\"cödé'", "--x=y"}));
    EXPECT_EQ(f.out, "[with space]\n[]\n[ünï\"cödé']\n[--x=y]\n");
    EXPECT_EQ(f.status, 0u);
}

TEST(SpawnHidden, WorkingFolderEnvironmentAndStandardStreams) {
    TempDir dir;
    EnvGuard env;
    env.set("LK_INHERITED", "from us");
    env.set("LK_REPLACED", "old");
    Command c = sh("pwd; echo \"$LK_INHERITED|$LK_REPLACED|$LK_NEW\"; readlink /proc/self/fd/0; "
                   "echo to-stderr >&2; cat");  // cat ends at once on /dev/null
    c.working_dir = dir.path();
    c.env = {{"LK_REPLACED", "first"}, {"LK_NEW", "new"}, {"LK_REPLACED", "second"}};
    auto f = run(c);
    EXPECT_EQ(f.out, fs::canonical(dir.path()).string() + "\nfrom us|second|new\n/dev/null\n");
}

TEST(SpawnHidden, ProgramPathsAndStartFailures) {
    TempDir dir;
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "elsewhere");
    {
        std::ofstream script(dir / "bin" / "tool");
        script << "#!/bin/sh\necho tool ran in \"${PWD##*/}\"\n";
    }
    fs::permissions(dir / "bin" / "tool", fs::perms::owner_all);
    {
        std::ofstream plain(dir / "bin" / "plain");
        plain << "not a program\n";
    }

    // A relative program path counts from our working folder, not the child's.
    struct Cwd {
        fs::path old = fs::current_path();
        ~Cwd() { fs::current_path(old); }
    } cwd;
    fs::current_path(dir.path());
    Command relative{"bin/tool"};
    relative.working_dir = "elsewhere";
    EXPECT_EQ(run(relative).out, "tool ran in elsewhere\n");

    // A bare name is looked up in our PATH.
    EnvGuard env;
    env.set("PATH", "/nonexistent:" + (dir / "bin").string());
    EXPECT_EQ(run(Command{"tool"}).out, "tool ran in " + dir.path().filename().string() + "\n");

    struct Case {
        Command command;
        std::string error;
    } cases[] = {
        {Command{dir / "missing"}, "No such file or directory (os error 2)"},
        {Command{"no-such-tool-anywhere"}, "No such file or directory (os error 2)"},
        {Command{""}, "No such file or directory (os error 2)"},
        {Command{dir / "bin" / "plain"}, "Permission denied (os error 13)"},
        {Command{"/bin/sh", {"-c", std::string("echo a\0b", 8)}}, "Invalid argument (os error 22)"},
        {[&] {
             Command c{"/bin/true"};
             c.working_dir = dir / "no-such-folder";
             return c;
         }(),
         "No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        auto child = lk::spawn_hidden(c.command);
        ASSERT_FALSE(child.ok()) << c.command.program;
        EXPECT_EQ(child.error(), c.error) << c.command.program;
    }
}

TEST(SpawnHidden, ChildLeadsItsOwnSessionWithDefaultSignals) {
    // What we ignore or block must not reach the child.
    struct sigaction ignore = {}, old_term = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGTERM, &ignore, &old_term);
    sigset_t usr1, old_mask;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, &old_mask);

    auto child = lk::spawn_hidden(sh("grep -E '^Sig(Blk|Ign)' /proc/self/status; exec sleep 1000"));

    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    sigaction(SIGTERM, &old_term, nullptr);
    ASSERT_TRUE(child.ok()) << child.error();
    pid_t pid = child->group->leader();
    EXPECT_EQ(getsid(pid), pid);
    EXPECT_EQ(getpgid(pid), pid);

    std::mutex mutex;
    std::string status;
    std::thread reader([&] {
        lk::read_lines(std::move(child->out), [&](std::string_view l) {
            std::lock_guard lock(mutex);
            status.append(l).append("\n");
        });
    });
    // Once both lines are out, sleep holds the output open; a SIGTERM with default
    // handling ends it.
    auto lines = [&] {
        std::lock_guard lock(mutex);
        return std::count(status.begin(), status.end(), '\n');
    };
    for (int i = 0; i < 5000 && lines() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::kill(pid, SIGTERM);
    auto code = child->group->wait();
    reader.join();
    ASSERT_TRUE(code.ok());
    EXPECT_EQ(*code, 128u + SIGTERM);
    EXPECT_EQ(status, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

TEST(SpawnHidden, ChildSeesNoDescriptorButItsStandardThree) {
    // Children started at the same moment on many threads: none may hold a pipe
    // end of another, or that other's output would never end.
    constexpr int n = 16;
    std::vector<std::shared_ptr<lk::KillOnClose>> groups(n);
    std::vector<lk::UniqueFd> outs(n);
    std::vector<std::thread> threads;
    std::atomic<int> ready{0};
    for (int i = 0; i < n; ++i) {
        threads.emplace_back([&, i] {
            ++ready;
            while (ready.load() < n) std::this_thread::yield();
            auto child = lk::spawn_hidden(sh("ls /proc/self/fd; echo end; exec sleep 1000"));
            if (!child.ok()) return;
            groups[i] = child->group;
            outs[i] = std::move(child->out);
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < n; ++i) {
        ASSERT_TRUE(groups[i]) << i;
        // ls lists its own directory descriptor too; everything else must be 0, 1, 2.
        std::string listed;
        lk::read_lines(std::move(outs[i]), [&](std::string_view l) {
            if (l == "end") groups[i]->end();  // sleep would hold the output open
            else listed.append(l).append(" ");
        });
        EXPECT_EQ(listed, "0 1 2 3 ") << i;
    }
}

TEST(SpawnHidden, StandardStreamsAndExtraDescriptorsAsTheCommandAsks) {
    TempDir dir;
    std::ofstream(dir / "input.txt") << "from a file\n";
    auto text_of = [](lk::UniqueFd fd) {
        std::string text;
        lk::read_lines(std::move(fd), [&](std::string_view l) { text.append(l).append("\n"); });
        return text;
    };

    // Standard input from a pipe of ours.
    Command piped = sh("cat");
    piped.pipe_stdin = true;
    auto child = lk::spawn_hidden(piped);
    ASSERT_TRUE(child.ok()) << child.error();
    ASSERT_TRUE(child->in);
    ASSERT_EQ(::write(child->in.get(), "through a pipe\n", 15), 15);
    child->in.reset();  // the end of its input
    EXPECT_EQ(text_of(std::move(child->out)), "through a pipe\n");
    EXPECT_EQ(*child->group->wait(), 0u);

    // Standard input from a descriptor of ours, and two more as its 3 and 4;
    // ours stay open.
    lk::UniqueFd file(::open((dir / "input.txt").c_str(), O_RDONLY | O_CLOEXEC));
    int extra[2];
    ASSERT_EQ(pipe2(extra, O_CLOEXEC), 0);
    lk::UniqueFd extra_read(extra[0]), extra_write(extra[1]);
    ASSERT_EQ(::write(extra_write.get(), "extra\n", 6), 6);
    extra_write.reset();
    Command given = sh("cat; cat <&3; echo to-four >&4; ls /proc/self/fd | tr '\\n' ' '");
    given.stdin_from = file.get();
    int four[2];
    ASSERT_EQ(pipe2(four, O_CLOEXEC), 0);
    lk::UniqueFd four_read(four[0]), four_write(four[1]);
    given.extra_fds = {extra_read.get(), four_write.get()};
    child = lk::spawn_hidden(given);
    ASSERT_TRUE(child.ok()) << child.error();
    four_write.reset();
    EXPECT_EQ(text_of(std::move(child->out)), "from a file\nextra\n0 1 2 3 4 5 \n");  // 5: ls's own listing
    EXPECT_EQ(text_of(std::move(four_read)), "to-four\n");
    EXPECT_EQ(*child->group->wait(), 0u);
    EXPECT_GE(fcntl(file.get(), F_GETFD), 0);

    // Standard output to /dev/null.
    Command quiet = sh("echo lost; (readlink /proc/self/fd/3 >&2) 3>&1");  // its standard output, seen as 3
    quiet.pipe_stdout = false;
    child = lk::spawn_hidden(quiet);
    ASSERT_TRUE(child.ok()) << child.error();
    EXPECT_FALSE(child->out);
    EXPECT_EQ(text_of(std::move(child->err)), "/dev/null\n");

    // A descriptor that is not open is refused before anything starts.
    Command bad = sh("exit 0");
    bad.extra_fds = {-1};
    EXPECT_EQ(lk::spawn_hidden(bad).error(), "Bad file descriptor (os error 9)");
}

TEST(SpawnHidden, AChildKeptInOurGroupIsEndedAlone) {
    Command helper = sh("exec sleep 1000");
    helper.own_group = false;
    auto child = lk::spawn_hidden(helper);
    ASSERT_TRUE(child.ok()) << child.error();
    const pid_t pid = child->group->leader();
    EXPECT_EQ(getpgid(pid), getpgrp());  // whoever ends our group ends it too
    EXPECT_EQ(getsid(pid), getsid(0));
    child->group->end();  // and ending it ends it, not us
    EXPECT_EQ(*child->group->wait(), 1u);

    // Letting go of the last holder kills it too.
    child = lk::spawn_hidden(helper);
    ASSERT_TRUE(child.ok()) << child.error();
    const pid_t second = child->group->leader();
    child->group.reset();
    EXPECT_TRUE(gone_within(second));
}

TEST(RunCapture, CollectsStandardOutputWhileStandardErrorIsDrained) {
    struct Case {
        const char* script;
        std::size_t out_bytes;
        std::uint32_t status;
    } cases[] = {
        {"printf 'a\\nb'", 3, 0},                                            // no line feed at the end
        {"exit 7", 0, 7},
        {"head -c 3000000 /dev/zero", 3000000, 0},                            // far more than a pipe holds
        {"head -c 3000000 /dev/zero >&2; printf done; exit 2", 4, 2},         // nor may standard error stall it
        {"kill -TERM $$", 0, 128 + SIGTERM},
    };
    for (const auto& c : cases) {
        auto run = lk::run_capture(sh(c.script));
        ASSERT_TRUE(run.ok()) << c.script;
        EXPECT_EQ(run->out.size(), c.out_bytes) << c.script;
        EXPECT_EQ(run->status, c.status) << c.script;
    }
    EXPECT_EQ(lk::run_capture(sh("printf 'a\\nb'"))->out, "a\nb");

    auto missing = lk::run_capture(Command{"/no/such/program"});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(KillOnClose, ExitStatusByHowTheChildEnded) {
    struct Case {
        const char* script;
        std::uint32_t status;
    } cases[] = {
        {"exit 0", 0},
        {"exit 3", 3},
        {"exit 255", 255},
        {"kill -TERM $$", 128 + SIGTERM},
        {"kill -KILL $$", 128 + SIGKILL},  // killed, but not through end()
        {"kill -SEGV $$", 128 + SIGSEGV},
    };
    for (const auto& c : cases) EXPECT_EQ(run(sh(c.script)).status, c.status) << c.script;
}

TEST(KillOnClose, EndKillsTheWholeGroupAndReportsOne) {
    TempDir dir;
    const std::string pid_file = (dir / "grandchild").string();
    auto child = lk::spawn_hidden(sh("sleep 1000 & echo $! > '" + pid_file + "'; wait"));
    ASSERT_TRUE(child.ok());
    auto grandchild = read_number_file(pid_file);
    ASSERT_TRUE(grandchild);
    ASSERT_TRUE(process_alive(*grandchild));

    // From many threads at once, and again after the child is gone.
    std::vector<std::thread> enders;
    for (int i = 0; i < 8; ++i) enders.emplace_back([&] { child->group->end(); });
    for (auto& t : enders) t.join();
    auto status = child->group->wait();
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(*status, 1u);
    EXPECT_TRUE(gone_within(*grandchild));
    child->group->end();
    EXPECT_EQ(*child->group->wait(), 1u);
}

TEST(KillOnClose, EndAfterANormalExitChangesNothing) {
    auto child = lk::spawn_hidden(sh("exit 7"));
    ASSERT_TRUE(child.ok());
    ASSERT_EQ(*child->group->wait(), 7u);
    child->group->end();
    EXPECT_EQ(*child->group->wait(), 7u);
}

TEST(KillOnClose, LettingGoOfTheLastHolderKillsWhatIsLeftInTheGroup) {
    TempDir dir;
    const std::string pid_file = (dir / "grandchild").string();
    // The child ends at once; its own child stays behind in the group.
    auto f = run(sh("sleep 1000 >/dev/null 2>&1 & echo $! > '" + pid_file + "'"));
    EXPECT_EQ(f.status, 0u);
    auto grandchild = read_number_file(pid_file);
    ASSERT_TRUE(grandchild);
    EXPECT_TRUE(gone_within(*grandchild));

    // A holder let go of while its child still runs: the child dies and is reaped.
    auto child = lk::spawn_hidden(sh("exec sleep 1000"));
    ASSERT_TRUE(child.ok());
    pid_t pid = child->group->leader();
    child->group.reset();
    EXPECT_TRUE(gone_within(pid));
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_NE(::kill(pid, 0), 0) << "the leader was never reaped";
}

TEST(KillOnClose, EndAllProcessGroupsEndsEveryLiveGroup) {
    auto a = lk::spawn_hidden(sh("exec sleep 1000"));
    auto b = lk::spawn_hidden(sh("exec sleep 1000"));
    ASSERT_TRUE(a.ok() && b.ok());
    lk::end_all_process_groups();
    EXPECT_EQ(*a->group->wait(), 1u);
    EXPECT_EQ(*b->group->wait(), 1u);
}

TEST(SpawnHidden, ChildOutlivesTheThreadThatStartedIt) {
    std::shared_ptr<lk::KillOnClose> group;
    std::thread([&] {
        auto child = lk::spawn_hidden(sh("exec sleep 1000"));
        if (child.ok()) group = child->group;
    }).join();
    ASSERT_TRUE(group);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(process_alive(group->leader()));
    group->end();
    EXPECT_EQ(*group->wait(), 1u);
}

TEST(SpawnHidden, ChildDiesWhenTheProgramIsKilledOutright) {
    auto run = run_helper("LK_TEST_ORPHAN_FILE");
    ASSERT_TRUE(run.program.ok()) << run.program.error();
    ASSERT_GT(run.started, 0);
    ASSERT_TRUE(process_alive(run.started));
    expect_gone_with_the_program(*run.program, run.started);
}

// A child's own children (an installer's downloads, the engine's ffmpeg) have no
// parent-death signal of ours: the process guard ends their group.
TEST(ProcessGuard, GrandchildrenDieWhenTheProgramIsKilledOutright) {
    auto run = run_helper("LK_TEST_GRANDCHILD_FILE");
    ASSERT_TRUE(run.program.ok()) << run.program.error();
    ASSERT_GT(run.started, 0);
    ASSERT_TRUE(process_alive(run.started));
    expect_gone_with_the_program(*run.program, run.started);
}

// Either guard alone ends the groups, and a guard that dies is replaced at once
// (not at the program's next message) and told of every group held: the
// program killed outright soon after a guard, or long after every guard, leaves
// nothing behind.
TEST(ProcessGuard, AKilledGuardLeavesNoGroupUnguarded) {
    const struct {
        const char* what;
        bool every_guard;
        std::chrono::milliseconds delay;
    } cases[] = {
        {"one guard killed 100 ms before the program", false, std::chrono::milliseconds(100)},
        {"every guard killed 2 s before the program", true, std::chrono::milliseconds(2000)},
    };
    for (const auto& c : cases) {
        auto run = run_helper("LK_TEST_GRANDCHILD_FILE");
        ASSERT_TRUE(run.program.ok()) << run.program.error();
        ASSERT_GT(run.started, 0) << c.what;
        const pid_t pid = run.program->group->leader();
        // A guard is known by its name, which it takes only once it runs.
        std::set<pid_t> guards;
        ASSERT_TRUE(eventually([&] { return (guards = guards_of(pid)).size() == 2; })) << c.what;

        for (pid_t guard : guards) {
            ::kill(guard, SIGKILL);
            if (!c.every_guard) break;
        }
        if (c.every_guard) {
            // replaced while the program sends nothing
            EXPECT_TRUE(eventually([&] {
                const std::set<pid_t> now = guards_of(pid);
                return now.size() == 2 && std::none_of(now.begin(), now.end(), [&](pid_t g) { return guards.count(g); });
            })) << c.what;
        }
        std::this_thread::sleep_for(c.delay);
        expect_gone_with_the_program(*run.program, run.started, c.what);
    }
}

// Guards that were killed are replaced without a message of the program, and
// every group is still ended with its holder.
TEST(ProcessGuard, AKilledGuardIsReplaced) {
    auto first = lk::spawn_hidden(sh("exec sleep 1000"));
    ASSERT_TRUE(first.ok());
    const std::vector<pid_t> killed = lk::process_guard_pids();
    ASSERT_EQ(killed.size(), 2u);
    for (pid_t guard : killed) ::kill(guard, SIGKILL);
    EXPECT_TRUE(eventually([&] {
        const std::vector<pid_t> now = lk::process_guard_pids();
        return now.size() == 2 && std::all_of(now.begin(), now.end(), [&](pid_t g) {
                   return process_alive(g) && std::find(killed.begin(), killed.end(), g) == killed.end();
               });
    }));
    for (pid_t guard : killed) EXPECT_TRUE(gone_within(guard));
    auto second = lk::spawn_hidden(sh("exec sleep 1000"));
    ASSERT_TRUE(second.ok());
    first->group->end();
    second->group->end();
    EXPECT_EQ(*first->group->wait(), 1u);
    EXPECT_EQ(*second->group->wait(), 1u);
}
