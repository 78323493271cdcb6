// `larkspire --smoke`: the built program, copied beside a scripted engine.

#include <gtest/gtest.h>

#include <thread>

#include "engine/fake_engine.h"
#include "platform/line_reader.h"
#include "platform/process.h"
#include "platform/json.h"
#include "support/files.h"

namespace {

// What one finished run leaves to check; the result file is read separately by the tests.
struct Run {
    std::uint32_t exit_code;
    std::string stderr_text;
};

// Lays out a private `app` folder with a copy of the built program and an `engine` folder under
// it. The copy runs the script placed there instead of the real engine, so these relative paths
// must match where the program looks.
class SmokeProgram {
public:
    SmokeProgram() {
        // copy_file does not create parent folders, so `app` has to exist first.
        fs::create_directories(dir_ / "app" / "engine");
        fs::copy_file(fs::path(LARKSPIRE_BUILD_DIR) / "larkspire", program());
    }
    fs::path program() const { return dir_ / "app" / "larkspire"; }
    fs::path path(const std::string& relative) const { return dir_ / relative; }
    // May be called again between runs to swap the script; the program copy stays the same.
    void set_engine(const std::string& body) { write_fake_engine(dir_ / "app" / "engine" / "larkspire-engine", body); }

    // Runs the program to its end and collects its stderr line by line, each line ended with a
    // newline again.
    Run run(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env = {}) {
        lk::Command command(program(), std::move(args));
        command.env = std::move(env);
        auto child = lk::spawn_hidden(command);
        EXPECT_TRUE(child.ok()) << child.error();
        std::string err;
        // Stderr is read on its own thread while this one waits for the exit. Otherwise a child
        // that fills the pipe would block on writing and the wait would not end.
        std::thread drain([&] { lk::read_lines(std::move(child->err), [&](std::string_view l) { err += std::string(l) + "\n"; }); });
        child->out.reset();
        auto status = child->group->wait();
        // The thread appends to `err` by reference, so it must be finished before the text is
        // returned.
        drain.join();
        // A failed wait becomes 999, a code no test here expects.
        return {status.ok() ? *status : 999u, err};
    }

private:
    TempDir dir_;
};

}  // namespace

TEST(SmokeMode, WithoutAResultPathPrintsUsage) {
    SmokeProgram p;
    // No engine script is set up: a missing path is answered with 2, apart from the 1 used for a
    // failed self-test.
    auto r = p.run({"--smoke"});
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_EQ(r.stderr_text, "usage: larkspire --smoke <result.json>\n");
}

TEST(SmokeMode, RunsTheSelfTestAndWritesTheResult) {
    SmokeProgram p;
    // The script exits with 9 unless its first argument is `--self-test`. It then prints an event
    // of another kind before the result, which must be passed over.
    p.set_engine(R"(
[ "$1" = --self-test ] || exit 9
echo '{"event":"progress"}'
echo '{"ok":true,"event":"selftest","checked":["glaze"]}')");
    // further arguments change nothing
    auto r = p.run({"--smoke", p.path("result.json").string(), "--automation", "extra"});
    EXPECT_EQ(r.exit_code, 0u);
    // The result is written anew, not copied: the keys come out sorted, so `ok`, `event`,
    // `checked` becomes `checked`, `event`, `ok`, with a newline at the end.
    EXPECT_EQ(read_all(p.path("result.json")), "{\"checked\":[\"glaze\"],\"event\":\"selftest\",\"ok\":true}\n");
}

TEST(SmokeMode, FailuresEndWithOne) {
    SmokeProgram p;
    // A failure still writes a result. In the first row the engine claims success but exits with
    // 3, so `ok` turns false; in the other two it exits with 0 but gives no self-test result, so
    // the error and the exit status are written. Separate file names keep one row's result from
    // passing for another's.
    struct Case { const char* engine; std::string result; const char* expected; } cases[] = {
        {R"(echo '{"event":"selftest","ok":true}'; exit 3)", "r1.json", "{\"event\":\"selftest\",\"ok\":false}\n"},
        {R"(echo '{"event":"error","error":"no decoder"}')", "r2.json",
         "{\"error\":\"no decoder\",\"ok\":false,\"status\":\"exit code: 0\"}\n"},
        {"exit 0", "r3.json", "{\"error\":\"no result from the engine\",\"ok\":false,\"status\":\"exit code: 0\"}\n"},
    };
    for (const auto& c : cases) {
        p.set_engine(c.engine);
        auto r = p.run({"--smoke", p.path(c.result).string()});
        EXPECT_EQ(r.exit_code, 1u) << c.engine;
        EXPECT_EQ(read_all(p.path(c.result)), c.expected);
    }
    // The engine succeeds from here on, so the 1 can only come from writing the result.
    p.set_engine(R"(echo '{"event":"selftest","ok":true}')");
    EXPECT_EQ(p.run({"--smoke", ""}).exit_code, 1u);  // the file cannot be written
    EXPECT_EQ(p.run({"--smoke", p.path("missing/r.json").string()}).exit_code, 1u);
    // A missing parent folder is not created for the result.
    EXPECT_FALSE(fs::exists(p.path("missing")));
}

TEST(StartUp, OnlyTheExactFirstArgumentIsTheSmokeOption) {
    // Everything else starts the window application, which needs a display:
    // without one the program ends with 101 and says why.
    SmokeProgram p;
    // A working engine is in place, so a run that wrongly entered smoke mode would leave a result
    // file behind, which the last check would find.
    p.set_engine(R"(echo '{"event":"selftest","ok":true}')");
    const std::vector<std::vector<std::string>> window_starts = {
        {}, {"--SMOKE", p.path("a.json").string()}, {"--smoke=" + p.path("b.json").string()},
        {"x", "--smoke", p.path("c.json").string()},
    };
    for (const auto& args : window_starts) {
        // GDK_BACKEND holds GTK to X11, so the failure is about the display named here, whatever
        // session the tests run in.
        auto r = p.run(args, {{"DISPLAY", ":31999"}, {"WAYLAND_DISPLAY", "lk-none"}, {"GDK_BACKEND", "x11"}});
        EXPECT_EQ(r.exit_code, 101u) << (args.empty() ? "" : args[0]);
        EXPECT_EQ(r.stderr_text, "could not start Larkspire: cannot open display: :31999\n");
    }
    for (const char* name : {"a.json", "b.json", "c.json"}) EXPECT_FALSE(fs::exists(p.path(name)));
}

TEST(SmokeMode, RunsTheRealEnginesSelfTest) {
    TempDir tmp;
    const fs::path result = tmp / "result.json";
    // Started from the build folder, not from a copy, so that the program uses the engine found
    // there.
    auto child = lk::spawn_hidden(lk::Command(fs::path(LARKSPIRE_BUILD_DIR) / "larkspire", {"--smoke", result.string()}));
    ASSERT_TRUE(child.ok()) << child.error();
    // Nobody reads these pipes, so both ends are closed before the wait; a full pipe could
    // otherwise hold the child up.
    child->out.reset();
    child->err.reset();
    auto status = child->group->wait();
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(*status, 0u);
    const Json written = Json::parse(read_all(result));
    EXPECT_EQ(written["ok"], true);
    EXPECT_EQ(written["event"], "selftest");
    // Parsing ignores trailing white space, so the final newline needs its own check.
    EXPECT_EQ(read_all(result).back(), '\n');
}
