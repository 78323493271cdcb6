// Measures, in one run:
//  1. protect's cost per job against running the same trivial engine directly
//     (posix_spawn, read its output, wait);
//  2. forwarding 100,000 progress lines from an engine through protect to a
//     channel against parsing and re-writing the same lines in a plain loop.
// Usage: runner_bench <bench_engine> [jobs]

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/jobs.h"
#include "engine/methods.h"
#include "engine/protect.h"
#include "engine/engine_state.h"
#include "shell/app.h"

// Times protect against two plain equivalents, working in a temporary directory that serves as the
// engine's root. Bench prepares the app, its states and a copy of the engine program; main then
// alternates protect and direct for the cost per job. Messages sent on a job's channel gather in
// the shared KeepingOutbox, which main clears before each forwarding round and inspects after the
// last. The final exit status tells whether the lines arrived complete and in order, not whether
// the timing goals were met.
extern char** environ;

namespace fs = std::filesystem;
using shell::Json;
using Clock = std::chrono::steady_clock;

// Must give the same JSON as the engine program's own function, since main compares the forwarded
// lines with these. The progress value runs from 0 to 100 and starts again at i = 101.
std::string progress_line(long i) {
    return "{\"event\":\"progress\",\"progress\":" + std::to_string(i % 101) + ",\"message\":\"step " +
           std::to_string(i) + " of the work\"}\n";
}

// Keeps what the page would receive, in order.
class KeepingOutbox : public shell::Outbox {
public:
    // The sequence must equal the number of texts already kept: 0 for the first message, 2 for the
    // third. One lock covers the check and the append. A mismatch leaves the flag set until main
    // resets it, and the texts of earlier jobs must be cleared too, because each job opens a new
    // channel.
    void deliver(std::uint64_t, std::uint64_t sequence, std::string json_text) override {
        std::lock_guard lock(mutex_);
        if (sequence != texts.size()) out_of_order = true;
        texts.push_back(std::move(json_text));
    }
    std::mutex mutex_;
    std::vector<std::string> texts;
    bool out_of_order = false;
};

class Responder : public shell::Responder {
public:
    void resolve(Json value) override { answer = std::move(value), ok = true; }
    void reject(Json error) override { answer = std::move(error), ok = false; }
    Json answer;
    // Starts false, so a call that returns without answering counts as failed.
    bool ok = false;
};

struct Bench {
    fs::path root;
    std::shared_ptr<KeepingOutbox> outbox = std::make_shared<KeepingOutbox>();
    std::shared_ptr<shell::App> app;
    std::uint64_t next_job = 1;

    explicit Bench(const fs::path& engine_program) {
        char pattern[] = "/tmp/lk-bench-XXXXXX";
        // mkdtemp replaces the X characters in place, which is why the pattern is a writable
        // array.
        root = mkdtemp(pattern);
        // Set before the app and its states are made, so that a cache placed by this variable
        // falls inside the tree the destructor removes.
        setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
        fs::create_directories(root / "engine");
        fs::copy_file(engine_program, root / "engine" / "larkspire-engine");
        std::ofstream(root / "input.png") << "pixels";
        app = std::make_shared<shell::App>(shell::AppIdentity{"org.larkspire.bench", "Larkspire", "0.1.0"},
                                           shell::Permissions{}, outbox);
        app->states().manage(std::make_shared<larkspire::Jobs>());
        app->states().manage(std::make_shared<larkspire::Methods>());
        app->states().manage(std::make_shared<larkspire::Engine>(larkspire::Engine::make(root)));
    }
    ~Bench() { fs::remove_all(root); }

    // One protect call, as the router's task would make it.
    Json protect() {
        char job[37];
        // Gives each call its own id in the form of a UUID: counter 10 becomes
        // 0000000a-0000-4000-8000-000000000000, 36 characters plus the terminator.
        std::snprintf(job, sizeof job, "%08llx-0000-4000-8000-000000000000", static_cast<unsigned long long>(next_job++));
        shell::Invocation inv;
        inv.command = "protect";
        inv.app = app;
        auto responder = std::make_shared<Responder>();
        inv.responder = responder;
        // The number has to agree with the one in the onEvent text below, which is how the call
        // names its channel.
        inv.channels[1] = std::make_shared<shell::Channel>(1, outbox);
        inv.args = {{"job", job},
                    {"input", (root / "input.png").string()},
                    {"jobSettings", {{"methods", {"glaze"}}}},
                    {"outDir", (root / "out").string()},
                    {"onEvent", "__CHANNEL__:1"}};
        larkspire::protect(inv);
        // The answer is read as soon as protect returns, so this relies on the call having
        // finished its job by then.
        if (!responder->ok) {
            std::fprintf(stderr, "protect failed: %s\n", responder->answer.dump().c_str());
            std::exit(1);
        }
        fs::remove(responder->answer["output"].get<std::string>());
        return responder->answer;
    }

    // The same engine with the same arguments, run as plainly as it can be.
    void direct() {
        const fs::path out = root / "direct-out";
        fs::create_directories(out);
        const std::string program = (root / "engine" / "larkspire-engine").string();
        const std::string settings = R"({"methods":["glaze"]})";
        const std::string input = (root / "input.png").string();
        const std::string out_text = out.string();
        const char* argv[] = {program.c_str(), "--settings", settings.c_str(), "--input", input.c_str(),
                              "--out", out_text.c_str(), nullptr};
        int fds[2];
        if (pipe(fds) != 0) std::exit(1);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        pid_t pid;
        if (posix_spawn(&pid, program.c_str(), &actions, nullptr, const_cast<char**>(argv), environ) != 0) std::exit(1);
        posix_spawn_file_actions_destroy(&actions);
        // If the parent kept its write end open, the read loop below would never reach the end of
        // the output.
        close(fds[1]);
        char buf[8192];
        while (read(fds[0], buf, sizeof buf) > 0) {
        }
        close(fds[0]);
        int status;
        // Waiting reaps the child and brings its exit into the measured time.
        waitpid(pid, &status, 0);
        fs::remove(out / "protected.png");
    }
};

template <class F>
double seconds(F f) {
    auto start = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Sorts its own copy, so the caller's samples keep their order. For an even count it takes the
// upper of the two middle values: element 150, counted from 0, of 300. At least one sample is
// needed.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: runner_bench <bench_engine> [jobs]\n");
        return 2;
    }
    const int jobs = argc > 2 ? std::atoi(argv[2]) : 300;
    Bench bench(argv[1]);

    // 1. Per-job cost, interleaved so both see the same machine state.
    for (int i = 0; i < 20; ++i) bench.protect(), bench.direct();  // warm up
    std::vector<double> protect_times, direct_times;
    for (int i = 0; i < jobs; ++i) {
        protect_times.push_back(seconds([&] { bench.protect(); }));
        direct_times.push_back(seconds([&] { bench.direct(); }));
    }
    const double protect_ms = median(protect_times) * 1000, direct_ms = median(direct_times) * 1000;
    // A direct run of 5 ms, for example, allows protect 1.2 * 5 + 10 = 16 ms.
    const double limit_ms = 1.2 * direct_ms + 10;
    std::printf("protect per job (median of %d): %.3f ms; the engine run directly: %.3f ms\n", jobs, protect_ms, direct_ms);
    std::printf("  ratio %.2fx, overhead %.3f ms; goal under 1.2x + 10 ms = %.3f ms: %s\n", protect_ms / direct_ms,
                protect_ms - direct_ms, limit_ms, protect_ms < limit_ms ? "met" : "MISSED");

    // 2. Forwarding 100,000 lines.
    constexpr long lines = 100000;
    std::vector<std::string> expected;
    expected.reserve(lines);
    for (long i = 0; i < lines; ++i) {
        std::string l = progress_line(i);
        l.pop_back();
        expected.push_back(std::move(l));
    }
    // The engine program reads the count from its environment. It is set only now, so that these
    // lines do not weigh on the per-job times above.
    setenv("LK_BENCH_LINES", std::to_string(lines).c_str(), 1);
    // The best of five rounds is kept, which leaves out rounds slowed by other work; the large
    // start value gives way to the first result.
    double forward = 1e9, loop = 1e9;
    for (int round = 0; round < 5; ++round) {
        bench.outbox->out_of_order = false;
        bench.outbox->texts.clear();
        // One place more than the progress lines, for the done message.
        bench.outbox->texts.reserve(lines + 1);
        forward = std::min(forward, seconds([&] { bench.protect(); }));
        std::vector<std::string> rewritten;
        rewritten.reserve(lines + 1);
        loop = std::min(loop, seconds([&] {
                            for (const auto& l : expected) rewritten.push_back(Json::parse(l).dump());
                        }));
    }
    const auto& got = bench.outbox->texts;
    // Judges the last round only, since each round clears the texts.
    bool complete = got.size() == static_cast<std::size_t>(lines) + 1 && !bench.outbox->out_of_order;
    // Parsed values are compared, so spacing does not matter. The done message is counted above
    // but not compared, and the first difference ends the loop.
    for (long i = 0; complete && i < lines; ++i)
        if (Json::parse(got[i]) != Json::parse(expected[i])) complete = false;
    std::printf("forward %ld lines:  %.1f ms through protect to a channel, %.1f ms parse+write loop\n", lines,
                forward * 1000, loop * 1000);
    std::printf("  ratio %.2fx; goal within 1.5x: %s; every line arrived in order: %s\n", forward / loop,
                forward / loop <= 1.5 ? "met" : "MISSED", complete ? "yes" : "NO");
    return complete ? 0 : 1;
}
