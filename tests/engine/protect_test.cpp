/*
 * Runs the protect command against scripted engines and follows a job through its life: argument
 * checks, registering the id, a job folder, the engine run with its lines sent on a channel, the
 * decision of the outcome and the saving of the result. Tests that need a job to be under way use
 * start and then wait for a file or message the engine leaves; the others use call, which runs the
 * command on the test's own thread. Many end by checking the same state: an answer, no registry
 * entry and no job folder.
 */
#include "engine/protect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <thread>

#include "engine/job_runner.h"
#include "fake_engine.h"
#include "platform/process_probe.h"
#include "platform/json.h"
#include "support/event_script.h"
#include "support/eventually.h"
#include "support/files.h"

using namespace std::chrono_literals;
using larkspire::protect;

namespace {

// Gives the messages a channel is expected to carry for these engine lines. Parsing with
// exceptions turned off makes a line such as "starting up" a discarded value, which is no object
// and is dropped, as are "[1,2]" and "42". An object without a known event is kept, because it is
// sent on as well.
std::vector<Json> objects_of(const std::vector<std::string>& lines) {
    std::vector<Json> out;
    for (const auto& l : lines) {
        Json v = Json::parse(l, nullptr, false);
        if (v.is_object()) out.push_back(v);
    }
    return out;
}

// The engine's pid and the pid of a child it started, as it wrote them into
// <pids>/<job>.engine and <pids>/<job>.grandchild.
constexpr const char* record_pids = R"(
job=${out%/out}; job=${job##*/}
sleep 1000 >/dev/null 2>&1 &
echo $! > "$PIDS/$job.grandchild"
echo $$ > "$PIDS/$job.engine"
)";

// Records its pids, works until <pids>/go exists, then saves its job id.
const std::string gated_engine = std::string(record_pids) + R"(
while [ ! -e "$PIDS/go" ]; do sleep 0.002; done
printf "$job" > "$out/protected.png"
echo '{"event":"done","output":"protected.png"}')";

}  // namespace

TEST(Protect, ChecksItsArgumentsBeforeAnythingRuns) {
    Backend backend;
    std::ofstream(backend.path("a-file")) << "";
    // Puts the old working directory back. It is declared after the backend and so destroyed
    // before it, which means the process has left the backend's folder by the time the backend is
    // torn down.
    struct Cwd {
        fs::path old = fs::current_path();
        ~Cwd() { fs::current_path(old); }
    } cwd;
    fs::current_path(backend.path(""));

    // The input with a NUL byte would name the existing picture.png if it were cut at that byte,
    // as a C string is, so it has to be refused as a whole. The path below a-file cannot be made
    // as a folder, and that failure gives the same text as a path that is no folder.
    struct Case {
        const char* key;
        Json value;  // null: the key is left out
        std::string error;
    } cases[] = {
        {"job", "0B1C2D3E-4F50-4172-8394-A5B6C7D8E9F0", "invalid job id"},
        {"job", "0b1c2d3e-4f50-4172-8394-a5b6c7d8e9f", "invalid job id"},
        {"job", "0b1c2d3e-4f50-4172-8394-a5b6c7d8e9f00", "invalid job id"},
        {"job", "0b1c2d3e4-f50-4172-8394-a5b6c7d8e9f0", "invalid job id"},
        {"input", "in/picture.png", "input file not found"},  // exists, but relative
        {"input", backend.path("in").string(), "input file not found"},
        {"input", backend.path("in/missing.png").string(), "input file not found"},
        {"input", backend.input.string() + std::string("\0.png", 5), "input file not found"},
        {"outDir", "out", "output folder not found"},
        {"outDir", backend.path("a-file").string(), "output folder not found"},
        {"outDir", (backend.path("a-file") / "below").string(), "output folder not found"},
        {"job", nullptr, "invalid args `job` for command `protect`: command protect missing required key job"},
        {"input", 5, "invalid args `input` for command `protect`: invalid type: integer `5`, expected a string"},
        {"jobSettings", Json::array(),
         "invalid args `jobSettings` for command `protect`: invalid type: sequence, expected a map"},
        {"outDir", nullptr,
         "invalid args `outDir` for command `protect`: command protect missing required key outDir"},
        {"onEvent", "not a channel",
         "invalid args `onEvent` for command `protect`: invalid channel value \"not a channel\""},
    };
    backend.set_engine("echo ran > '" + backend.path("ran").string() + "'");
    for (const auto& c : cases) {
        Json args = backend.protect_args(test_job_id, backend.channel());
        // Null stands for a missing key here, so a case cannot send a JSON null as the value
        // itself.
        if (c.value.is_null()) args.erase(c.key);
        else args[c.key] = c.value;
        auto answer = backend.call(protect, "protect", args);
        ASSERT_TRUE(answer->answered()) << c.key;
        EXPECT_EQ(answer->error(), c.error) << c.key << " " << c.value;
        EXPECT_EQ(backend.jobs->count(), 0u);
    }
    EXPECT_FALSE(fs::exists(backend.cache() / "jobs"));
    // The cases with a bad input or channel carry a usable outDir, so this shows that the output
    // folder is made after those checks have passed.
    EXPECT_FALSE(fs::exists(backend.out_dir()));
    EXPECT_FALSE(fs::exists(backend.path("ran")));

    // The first missing key is the one reported, in the order the command reads them.
    Json args = backend.protect_args(test_job_id, backend.channel());
    args.erase("outDir");
    args.erase("input");
    EXPECT_EQ(backend.call(protect, "protect", args)->error(),
              "invalid args `input` for command `protect`: command protect missing required key input");
}

TEST(Protect, CacheFolderFailureIsTheResolversText) {
    Backend backend;
    EnvGuard env;
    // The backend's constructor has pointed XDG_CACHE_HOME at its own folder, so this must come
    // after it. HOME is the fallback and is made relative, which leaves the lookup with nothing it
    // accepts.
    env.unset("XDG_CACHE_HOME");
    env.set("HOME", "relative");
    auto answer = backend.call(protect, "protect", backend.protect_args(test_job_id, backend.channel()));
    EXPECT_EQ(answer->error(), "could not find the cache folder: neither XDG_CACHE_HOME nor HOME is an absolute path");
    EXPECT_EQ(backend.jobs->count(), 0u);
}

// The cases fix which fact decides. The first error event wins over a later done and over the exit
// code. Without an error, the engine must have sent done and exited with 0. After that the output
// of the last done counts: it must be a plain protected.* name of a regular file, so with
// protected.png followed by protected.webp the saved file is picture-protected.webp.
TEST(Protect, EveryOutcomeOfTheEngineRun) {
    Backend backend;
    // An engine ended by a signal is reported with 128 plus the signal's number, so kill -TERM
    // gives 128 + 15 = 143. An error whose text is not a string becomes "engine error", while an
    // empty text is kept as it is.
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        std::string after;  // shell after the lines
        bool ok;
        std::string text;  // the saved name, or the error
    } cases[] = {
        {"success", {R"({"event":"progress","progress":50,"message":"working"})", R"({"event":"done","output":"protected.png","metrics":{"psnr":41.5},"warnings":["w"]})"}, "exit 0", true, "picture-protected.png"},
        {"done, then exit code 1", {R"({"event":"done","output":"protected.png"})"}, "exit 1", false, "the engine stopped unexpectedly (exit code: 1)"},
        {"exit code 0 without done", {R"({"event":"progress","progress":99})"}, "exit 0", false, "the engine stopped unexpectedly (exit code: 0)"},
        {"ended by a signal", {R"({"event":"done","output":"protected.png"})"}, "kill -TERM $$", false, "the engine stopped unexpectedly (exit code: 143)"},
        {"error, then done", {R"({"event":"error","error":"unsupported file"})", R"({"event":"done","output":"protected.png"})"}, "exit 0", false, "unsupported file"},
        {"two errors", {R"({"event":"error","error":"first"})", R"({"event":"error","error":"second"})"}, "exit 2", false, "first"},
        {"error without text", {R"({"event":"error","error":3})"}, "exit 2", false, "engine error"},
        {"error with empty text", {R"({"event":"error","error":""})"}, "exit 2", false, ""},
        {"upper-case extension", {R"({"event":"done","output":"protected.PNG"})"}, "printf P > \"$out/protected.PNG\"", true, "picture-protected.PNG"},
        {"two done lines", {R"({"event":"done","output":"protected.png"})", R"({"event":"done","output":"protected.webp"})"}, "printf W > \"$out/protected.webp\"", true, "picture-protected.webp"},
        {"output not protected.*", {R"({"event":"done","output":"result.png"})"}, "exit 0", false, "the engine returned an invalid output name"},
        {"output a number", {R"({"event":"done","output":5})"}, "exit 0", false, "the engine returned an invalid output name"},
        {"output missing", {R"({"event":"done"})"}, "exit 0", false, "the engine returned an invalid output name"},
        {"output a path", {R"({"event":"done","output":"protected./x"})"}, "exit 0", false, "the engine returned an invalid output name"},
        {"named file not there", {R"({"event":"done","output":"protected.gif"})"}, "exit 0", false, "could not save the protected file: No such file or directory (os error 2)"},
        {"output a link", {R"({"event":"done","output":"protected.txt"})"}, "ln -s /etc/passwd \"$out/protected.txt\"", false, "could not save the protected file: the engine's output is not a regular file"},
        {"output a FIFO", {R"({"event":"done","output":"protected.txt"})"}, "mkfifo \"$out/protected.txt\"", false, "could not save the protected file: the engine's output is not a regular file"},
        {"lines that are no objects", {"starting up", "[1,2]", "42", "", R"({"event":7})", R"({"note":"no event"})", R"({"event":"done","output":"protected.png"})"}, "exit 0", true, "picture-protected.png"},
    };
    unsigned n = 0;
    // The output "protected./x" starts like a valid name but holds a slash. The FIFO must be
    // recognised before it is opened in the ordinary way, since opening one for reading waits for
    // a writer and the job would hang.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starting without the folder keeps saved names free of a number such as " (2)", and lets
        // the check for an empty folder speak for this case alone.
        fs::remove_all(backend.out_dir());
        // protected.png is written before the lines, so a case that fails over a wrong name does
        // not fail for want of a file. The case's own shell comes last because its status becomes
        // the exit code of the script.
        backend.set_engine("printf E > \"$out/protected.png\"\n" + print(c.lines) + c.after);
        const std::string job = job_id(++n);
        const auto channel = backend.channel();
        auto answer = backend.call(protect, "protect", backend.protect_args(job, channel));
        ASSERT_TRUE(answer->answered());
        if (c.ok) {
            ASSERT_TRUE(answer->ok()) << answer->value();
            const fs::path saved = backend.out_dir() / c.text;
            // None of these engines writes a thumb.jpg, and a missing thumbnail is answered as
            // null without failing the job.
            EXPECT_EQ(answer->value(), Json({{"output", saved.string()}, {"thumb", nullptr}}));
            EXPECT_TRUE(fs::exists(saved));
            EXPECT_TRUE(backend.app.asset_scope().is_allowed(saved));
        } else {
            EXPECT_FALSE(answer->ok());
            EXPECT_EQ(answer->error(), c.text);
            // files_in gives an empty list for a missing folder too, so this holds whether or not
            // the job made the folder. It also shows that no partly saved file is left.
            EXPECT_TRUE(Backend::files_in(backend.out_dir()).empty());
        }
        // This is checked for failed runs as well. Lines are sent on while the engine is working,
        // before the outcome is known, so a done after an error and the second of two errors still
        // arrive.
        EXPECT_EQ(backend.sent(channel), objects_of(c.lines));
        // Matters for the case whose output is a link to this file: the link's target must not
        // become readable through the asset scope.
        EXPECT_FALSE(backend.app.asset_scope().is_allowed("/etc/passwd"));
        EXPECT_EQ(backend.jobs->count(), 0u);
        EXPECT_FALSE(fs::exists(backend.cache() / "jobs" / job));
    }
}

// A line nested 100,000 deep (200 KB) would exhaust the job thread's stack when
// written out again; a line holding a NUL byte is not one JSON value. Both are
// skipped like any other line that is no object.
TEST(Protect, LinesTheReaderRefusesAreNeitherSentNorConsidered) {
    Backend backend;
    // The head and tr pairs print 100,000 opening and as many closing brackets, so the line is
    // well-formed and is refused for its depth. The line with the NUL starts with a complete done
    // event; if it were cut at the NUL, it would name protected.gif, which does not exist, and the
    // job would fail.
    backend.set_engine(R"(printf E > "$out/protected.png"
printf '{"event":"progress","progress":1,"x":'
head -c 100000 /dev/zero | tr '\0' '['
head -c 100000 /dev/zero | tr '\0' ']'
printf '}\n'
echo '{"event":"done","output":"protected.png"}'
printf '{"event":"done","output":"protected.gif"}\000{"junk":1}\n'
echo '{"event":"progress","progress":100}')");
    const auto channel = backend.channel();
    auto answer = backend.call(protect, "protect", backend.protect_args(test_job_id, channel));
    ASSERT_TRUE(answer->ok()) << answer->error();
    EXPECT_EQ(answer->value()["output"], (backend.out_dir() / "picture-protected.png").string());
    // The progress message after the refused lines shows that reading goes on. As sent() also
    // compares sequence numbers, the refused lines may not use one up either.
    EXPECT_EQ(backend.sent(channel), (std::vector<Json>{{{"event", "done"}, {"output", "protected.png"}},
                                                        {{"event", "progress"}, {"progress", 100}}}));
}

TEST(Protect, EngineThatCannotStart) {
    Backend backend;
    // Takes away the script that the backend's constructor wrote, so that the start itself fails
    // and no engine code runs.
    fs::remove(backend.engine().program);
    auto answer = backend.call(protect, "protect", backend.protect_args(test_job_id, backend.channel()));
    EXPECT_EQ(answer->error(), "could not start the engine: No such file or directory (os error 2)");
    EXPECT_EQ(backend.jobs->count(), 0u);
    // An engine finds its job folder ready when it starts, so a start that fails has to clear the
    // folder away too.
    EXPECT_FALSE(fs::exists(backend.cache() / "jobs" / test_job_id));
    // The output folder was made by the checks and stays.
    EXPECT_TRUE(fs::is_directory(backend.out_dir()));
}

TEST(Protect, WhatTheEngineIsGivenAndWhatIsLeftAfterwards) {
    Backend backend;
    // A folder of the same id left by an earlier run goes; other ids stay.
    fs::create_directories(backend.cache() / "jobs" / test_job_id / "out" / "stale");
    fs::create_directories(backend.cache() / "jobs" / job_id(7));
    // The script reports what it finds as an event, which the test reads back from the channel.
    // $settings is printed without quotes because it is JSON already, while the paths go into
    // quoted strings. ok is true when both folders exist and the stale one is gone.
    backend.set_engine(R"SH(
[ -d "$out" ] && [ -d "$TMPDIR" ] && [ ! -e "$out/stale" ] && ok=true || ok=false
printf '{"event":"seen","settings":%s,"input":"%s","out":"%s","tmp":"%s","ok":%s}\n' "$settings" "$input" "$out" "$TMPDIR" "$ok"
printf T > "$TMPDIR/scratch"
printf P > "$out/protected.png"
printf J > "$out/thumb.jpg"
echo '{"event":"done","output":"protected.png"}'
)SH");
    const auto channel = backend.channel();
    Json args = backend.protect_args(test_job_id, channel);
    const std::string input = backend.path("in/./picture.png").string();  // passed on as sent
    args["input"] = input;
    args["outDir"] = backend.path("new/nested/out").string();  // made with its parents
    auto answer = backend.call(protect, "protect", args);
    ASSERT_TRUE(answer->ok()) << answer->value();

    const fs::path job_folder = backend.cache() / "jobs" / test_job_id;
    // The thumbnail is named after the job id and kept outside the job folder, which is removed
    // before the answer is looked at.
    const fs::path thumb = backend.cache() / "thumbs" / (std::string(test_job_id) + ".jpg");
    const fs::path saved = backend.path("new/nested/out/picture-protected.png");
    EXPECT_EQ(answer->value(), Json({{"output", saved.string()}, {"thumb", thumb.string()}}));
    EXPECT_EQ(read_all(saved), "P");
    EXPECT_EQ(read_all(thumb), "J");
    EXPECT_TRUE(backend.app.asset_scope().is_allowed(thumb));
    EXPECT_FALSE(fs::exists(job_folder));
    EXPECT_TRUE(fs::exists(backend.cache() / "jobs" / job_id(7)));

    auto sent = backend.sent(channel);
    // The event name "seen" is the script's own and is passed on like any other; the second
    // message is the done line.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], Json({{"event", "seen"},
                             {"settings", {{"methods", {"glaze"}}, {"intensity", 0.5}}},
                             {"input", input},
                             {"out", (job_folder / "out").string()},
                             {"tmp", (job_folder / "tmp").string()},
                             {"ok", true}}));
}

TEST(Protect, TheSavedNameFollowsTheInputsStem) {
    const auto repeat = [](const std::string& text, int times) {
        std::string all;
        for (int i = 0; i < times; ++i) all += text;
        return all;
    };
    Backend backend;
    backend.set_engine("printf P > \"$out/protected.png\"; echo '{\"event\":\"done\",\"output\":\"protected.png\"}'");
    // The stem ends at the last dot, a leading dot does not start an extension, and the new
    // extension is that of the engine's output. A byte that is not valid UTF-8 becomes U+FFFD,
    // which takes 3 bytes. The suffix "-protected.png" has 14 bytes, so 80 characters of 3 bytes
    // give 240 + 14 = 254, while 81 would give 257 and pass the limit of 255.
    struct Case {
        std::string input;
        std::string saved;
    } cases[] = {
        {"archive.tar.gz", "archive.tar-protected.png"},
        {"noext", "noext-protected.png"},
        {".hidden", ".hidden-protected.png"},
        {"two words.jpeg", "two words-protected.png"},
        {"bad\xFFname.png", "bad\uFFFDname-protected.png"},
        // names of 255 bytes: the stem is cut back on whole characters to fit
        {repeat("\xE5\x86\x99", 83) + "ab.png", repeat("\xE5\x86\x99", 80) + "-protected.png"},
        {std::string(251, '\xFF') + ".png", repeat("\uFFFD", 80) + "-protected.png"},
    };
    // All cases save into one folder. Their saved names differ, so none of them gets a number
    // added.
    unsigned n = 0;
    for (const auto& c : cases) {
        Json args = backend.protect_args(job_id(++n), backend.channel());
        args["input"] = backend.make_input(c.input).string();
        auto answer = backend.call(protect, "protect", args);
        ASSERT_TRUE(answer->ok()) << c.input << " " << answer->value();
        EXPECT_EQ(answer->value()["output"], (backend.out_dir() / c.saved).string());
    }
}

TEST(Protect, ASecondJobWithARunningIdIsRefused) {
    Backend backend;
    backend.set_engine(gated_engine);
    auto first = backend.start(protect, "protect", backend.protect_args(test_job_id, backend.channel()));
    // Serves as a wait: once the engine has written its pid, the first job is registered and the
    // second call is sure to meet it.
    ASSERT_TRUE(read_number_file(backend.path(std::string(test_job_id) + ".engine").string()));

    // Its missing output folder is made even so.
    Json args = backend.protect_args(test_job_id, backend.channel());
    args["outDir"] = backend.path("second/out").string();
    auto second = backend.call(protect, "protect", args);
    // The refusal must not disturb the entry or the folder of the running job; that the first job
    // still succeeds below shows this.
    EXPECT_EQ(second->error(), "this job is already running");
    EXPECT_TRUE(fs::is_directory(backend.path("second/out")));

    // Lets the waiting engine finish. The file stays, so the engine of the later run with the same
    // id passes its loop at once.
    std::ofstream(backend.path("go"));
    ASSERT_TRUE(first->wait());
    EXPECT_TRUE(first->ok()) << first->value();
    // Once answered, the id may be used again.
    auto again = backend.call(protect, "protect", backend.protect_args(test_job_id, backend.channel()));
    EXPECT_TRUE(again->ok()) << again->value();
    // The first result is still in the output folder and is not overwritten, so the new one gets a
    // number.
    EXPECT_EQ(again->value()["output"], (backend.out_dir() / "picture-protected (2).png").string());
}

TEST(ProtectCancel, ARunningEngineAndItsChildrenEnd) {
    Backend backend;
    // exec puts sleep in the place of the shell, so the pid recorded from $$ is the one that must
    // end. The background sleep started by record_pids is a child of the engine in the same
    // process group.
    backend.set_engine(std::string(record_pids) + R"(
echo '{"event":"progress","progress":1}'
exec sleep 1000)");
    const auto channel = backend.channel();
    auto answer = backend.start(protect, "protect", backend.protect_args(test_job_id, channel));
    // The script prints this line after writing both pid files, so they are complete once the
    // message has arrived.
    ASSERT_TRUE(eventually([&] { return backend.sent(channel).size() == 1; }));
    auto engine = read_number_file(backend.path(std::string(test_job_id) + ".engine").string());
    auto grandchild = read_number_file(backend.path(std::string(test_job_id) + ".grandchild").string());
    ASSERT_TRUE(engine && grandchild);

    EXPECT_TRUE(larkspire::cancel(*backend.jobs, test_job_id).ok());
    // The second cancel may find the job still ending or already unregistered. It is ok in both
    // cases, and the job still answers once.
    EXPECT_TRUE(larkspire::cancel(*backend.jobs, test_job_id).ok());
    ASSERT_TRUE(answer->wait());
    EXPECT_EQ(answer->error(), "cancelled");
    EXPECT_EQ(answer->answers(), 1);
    EXPECT_TRUE(gone_within(*engine));
    // The program did not start this process itself; it ends because the cancel reaches the whole
    // group and not just the leader.
    EXPECT_TRUE(gone_within(*grandchild));
    EXPECT_EQ(backend.sent(channel).size(), 1u);  // what was sent stays sent
    EXPECT_EQ(backend.jobs->count(), 0u);
    EXPECT_FALSE(fs::exists(backend.cache() / "jobs" / test_job_id));
}

// Descendants that left the engine's group keep its output open, one of them
// writing without end; once the group is ended and its leader gone, the job
// answers without waiting for them.
TEST(ProtectCancel, DescendantsThatLeftTheGroupDoNotHoldTheAnswer) {
    Backend backend;
    // setsid gives a command its own session and process group, so ending the engine's group does
    // not reach it. Both commands inherit the engine's output, which therefore never comes to an
    // end by itself. Started in the background of a script, setsid runs the command in its own
    // process, so $! is the pid of the command.
    backend.set_engine(R"(setsid sleep 1000 &
echo $! > "$PIDS/stray"
setsid yes not-an-event-line &
echo $! > "$PIDS/writer"
echo '{"event":"progress","progress":1}'
exec sleep 1000)");
    auto answer = backend.start(protect, "protect", backend.protect_args(test_job_id, backend.channel()));
    auto stray = read_number_file((backend.path("stray")).string());
    auto writer = read_number_file((backend.path("writer")).string());
    ASSERT_TRUE(stray && writer);
    ASSERT_TRUE(eventually([&] { return backend.jobs->find(test_job_id) != nullptr; }));
    // The job cannot leave the registry between the two finds, because its engine sleeps until it
    // is ended.
    backend.jobs->find(test_job_id)->cancel();
    // The result is kept and asserted after the two kills. An assertion here would return on
    // failure and leave both processes running, one of them writing without end.
    const bool answered = answer->wait(20s);
    ::kill(static_cast<pid_t>(*stray), SIGKILL);
    ::kill(static_cast<pid_t>(*writer), SIGKILL);
    ASSERT_TRUE(answered);
    EXPECT_EQ(answer->error(), "cancelled");
    EXPECT_FALSE(fs::exists(backend.cache() / "jobs" / test_job_id));
}

TEST(ProtectCancel, BeforeTheEngineStartsItIsStartedAndEndedAtOnce) {
    Backend backend;
    backend.set_engine("exec sleep 1000");
    larkspire::JobControl control;
    // The control is cancelled before run_job sees it. Through the command there is no sure moment
    // between registering the job and starting its engine, so run_job is called directly.
    control.cancel();
    shell::Channel channel(1, backend.outbox);
    auto start = std::chrono::steady_clock::now();
    auto result = larkspire::run_job(backend.app, control, test_job_id, backend.input.string(), Json::object(),
                                     backend.out_dir(), backend.cache(), channel);
    // The cancel came when there was no group to end, so run_job has to look at the flag once the
    // engine exists. Otherwise it would wait out the 1000 seconds of sleep.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "cancelled");
    // The group is taken out of the control when the run is over, so a later cancel finds nothing
    // to end.
    EXPECT_EQ(control.child, nullptr);
    EXPECT_FALSE(fs::exists(backend.cache() / "jobs" / test_job_id));
}

TEST(ProtectCancel, AfterTheEngineSucceededButBeforeTheOutcome) {
    Backend backend;
    // The engine succeeds and exits, but a child of it keeps the output open, so
    // the job cannot decide its outcome yet.
    backend.set_engine(R"SH(
job=${out%/out}; job=${job##*/}
printf P > "$out/protected.png"
printf J > "$out/thumb.jpg"
echo '{"event":"done","output":"protected.png"}'
sleep 1000 &
echo $! > "$PIDS/$job.grandchild"
echo $$ > "$PIDS/$job.engine"
exit 0)SH");
    const auto channel = backend.channel();
    auto answer = backend.start(protect, "protect", backend.protect_args(test_job_id, channel));
    auto engine = read_number_file(backend.path(std::string(test_job_id) + ".engine").string());
    auto grandchild = read_number_file(backend.path(std::string(test_job_id) + ".grandchild").string());
    ASSERT_TRUE(engine && grandchild);
    // Together with the next wait this fixes the moment: the engine has exited with 0 and its done
    // line has been read. What the job still lacks is the end of the output, which the background
    // sleep holds open because, unlike the one in record_pids, it keeps the script's output.
    ASSERT_TRUE(gone_within(*engine));
    ASSERT_TRUE(eventually([&] { return backend.sent(channel).size() == 1; }));
    EXPECT_FALSE(answer->answered());

    // The leader of the group is gone, but the sleep still belongs to the group, so the cancel
    // must reach it. With it ended, the output closes and the job can answer.
    backend.jobs->cancel_all();
    ASSERT_TRUE(answer->wait());
    EXPECT_EQ(answer->error(), "cancelled");
    EXPECT_TRUE(gone_within(*grandchild));
    // A cancel that comes before the outcome is decided wins over a finished result, so neither
    // the output nor the thumbnail is saved.
    EXPECT_TRUE(Backend::files_in(backend.out_dir()).empty());
    EXPECT_FALSE(fs::exists(backend.cache() / "thumbs"));
    EXPECT_FALSE(fs::exists(backend.cache() / "jobs" / test_job_id));
}

TEST(ProtectCancel, CancelAllEndsEveryRunningJob) {
    Backend backend;
    backend.set_engine("echo '{\"event\":\"progress\"}'; exec sleep 1000");
    std::vector<std::shared_ptr<RecordingResponder>> answers;
    for (unsigned i = 0; i < 3; ++i)
        answers.push_back(backend.start(protect, "protect", backend.protect_args(job_id(i), backend.channel())));
    // Each engine prints one line and then sleeps, so three messages mean that all three are
    // running.
    ASSERT_TRUE(eventually([&] { return backend.outbox->messages().size() == 3; }));
    auto start = std::chrono::steady_clock::now();
    backend.jobs->cancel_all();
    for (auto& a : answers) {
        ASSERT_TRUE(a->wait());
        EXPECT_EQ(a->error(), "cancelled");
    }
    // The engines would sleep for 1000 seconds, so a job missed by cancel_all could not answer
    // within this time.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(backend.jobs->count(), 0u);
}

// Eight threads run 25 jobs each, and every job is cancelled once at a random moment. A job must
// then end in one of two whole states: saved with its file in place, or cancelled with nothing
// left behind. A cancel that gets lost shows as a job that never answers.
TEST(ProtectCancel, TwoHundredCancelsAtRandomMoments) {
    Backend backend;
    // The settings tell the engine how long to work; "1000" means until it is ended.
    backend.set_engine(std::string(record_pids) + R"SH(
echo '{"event":"progress","progress":10}'
delay=${settings#*\"delay\":\"}; delay=${delay%%\"*}
sleep "$delay"
printf "$job" > "$out/protected.png"
echo '{"event":"done","output":"protected.png"}')SH");

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    constexpr unsigned workers = 8, per_worker = 25;
    std::atomic<unsigned> saved{0}, cancelled{0};
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w) {
        threads.emplace_back([&, w] {
            // Each thread has a generator of its own, since a shared one would need a lock. The
            // seed fixes the choices a thread makes, but not the timing of the processes.
            std::mt19937 random(seed + w);
            for (unsigned i = 0; i < per_worker; ++i) {
                // Unique as long as per_worker stays below 1000: thread 3 in round 7 uses 3007.
                const std::string job = job_id(w * 1000 + i);
                const bool hangs = random() % 2 == 0;
                Json args = backend.protect_args(job, 0);
                // The number is appended as text after "0.0": 5 gives 0.05, which is 50 ms, while
                // 15 gives 0.015, which is 15 ms. The longest short run is therefore 0.09, or 90
                // ms.
                args["jobSettings"] = {{"delay", hangs ? "1000" : "0.0" + std::to_string(random() % 20)}};
                // The channel id is worked out from the thread and the round because
                // backend.channel() raises a plain counter, which threads may not share without a
                // lock. It replaces the 0 passed to protect_args above.
                args["onEvent"] = "__CHANNEL__:" + std::to_string(w * 1000 + i + 1);
                auto answer = backend.start(protect, "protect", args);
                // A short job may be registered and finished between two looks, so an answer
                // counts as well as an entry.
                if (!eventually([&] { return backend.jobs->find(job) || answer->answered(); })) {
                    ADD_FAILURE() << job << " never registered";
                    continue;
                }
                // Waits 0 to 24,999 microseconds, so that cancels fall on the start of the engine,
                // on its work and, for the shortest delays, around its end.
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 25000));
                EXPECT_TRUE(larkspire::cancel(*backend.jobs, job).ok());
                // 20 seconds is far above the longest short run and far below the 1000 seconds of
                // a hanging engine, so running out of time means that the cancel had no effect.
                if (!answer->wait(20s)) {
                    ADD_FAILURE() << job << " lost its cancel" << (hangs ? " (engine never ends)" : "");
                    continue;
                }
                // Both outcomes are right for a short engine, depending on which came first. A
                // hanging engine never prints done, so it cannot have been saved.
                if (answer->ok()) {
                    EXPECT_FALSE(hangs) << job;
                    // The engine writes its job id as the content. All jobs save under the same
                    // base name, so a file taken over or overwritten by another job would show
                    // here.
                    EXPECT_EQ(read_all(answer->value()["output"].get<std::string>()), job);
                    ++saved;
                } else {
                    EXPECT_EQ(answer->error(), "cancelled") << job;
                    ++cancelled;
                }
                EXPECT_FALSE(backend.jobs->find(job)) << job;
                EXPECT_FALSE(fs::exists(backend.cache() / "jobs" / job)) << job;
                for (const char* which : {".engine", ".grandchild"}) {
                    std::ifstream pid_file(backend.path(job + which));
                    long pid = 0;
                    // The cancel may come before the script has written its pids. A missing or
                    // empty file then fails this read and there is no process to check.
                    if (pid_file >> pid) {
                        EXPECT_TRUE(gone_within(pid)) << job << which;
                    }
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    // Rounds given up with continue are not counted, so this also fails when a job was lost: 8 *
    // 25 = 200 must be accounted for.
    EXPECT_EQ(saved + cancelled, workers * per_worker);
    // Equal numbers mean that no cancelled job left a file and that no two saved jobs share one.
    EXPECT_EQ(Backend::files_in(backend.out_dir()).size(), saved.load());
    EXPECT_TRUE(Backend::files_in(backend.cache() / "jobs").empty());
    // How the 200 jobs split depends on timing and differs from run to run, so the number is
    // recorded and not checked.
    RecordProperty("saved", static_cast<int>(saved.load()));
}

TEST(Protect, TwoJobsSavingTheSameNameAtOnceGetTwoFiles) {
    Backend backend;
    backend.set_engine(gated_engine);
    auto a = backend.start(protect, "protect", backend.protect_args(job_id(1), backend.channel()));
    auto b = backend.start(protect, "protect", backend.protect_args(job_id(2), backend.channel()));
    ASSERT_TRUE(read_number_file(backend.path(job_id(1) + ".engine").string()));
    ASSERT_TRUE(read_number_file(backend.path(job_id(2) + ".engine").string()));
    // Both engines are known to be waiting for this file, so creating it releases them together
    // and their jobs save at nearly the same time.
    std::ofstream(backend.path("go"));
    ASSERT_TRUE(a->wait() && b->wait());
    ASSERT_TRUE(a->ok() && b->ok());
    const std::string out_a = a->value()["output"], out_b = b->value()["output"];
    EXPECT_NE(out_a, out_b);
    // Which job gets the plain name is left open, so each file is found through its job's own
    // answer.
    EXPECT_EQ(read_all(out_a), job_id(1));
    EXPECT_EQ(read_all(out_b), job_id(2));
    // files_in sorts by byte value, and the space before "(2)" comes before the dot.
    EXPECT_EQ(Backend::files_in(backend.out_dir()),
              (std::vector<std::string>{"picture-protected (2).png", "picture-protected.png"}));
}

TEST(Protect, JobFoldersOfAnEarlierRunAreRemovedAtStart) {
    Backend b;
    fs::create_directories(b.cache() / "jobs" / test_job_id / "out");
    std::ofstream(b.cache() / "jobs" / test_job_id / "out" / "protected.png") << "half";
    // A job id followed by ".removing" is swept away like a plain id.
    fs::create_directories(b.cache() / "jobs" / (job_id(2) + ".removing"));
    fs::create_directories(b.cache() / "thumbs");
    std::ofstream(b.cache() / "thumbs" / "kept.jpg") << "thumb";
    larkspire::remove_stale_job_folders(b.cache());
    // Nothing was left in it, so the jobs folder itself goes as well.
    EXPECT_FALSE(fs::exists(b.cache() / "jobs"));
    EXPECT_TRUE(fs::exists(b.cache() / "thumbs" / "kept.jpg"));

    // Only folders named by a job id are the program's: everything else stays.
    std::string upper = test_job_id;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    // Near misses of a job id: in upper case, one character too long and one too short. The one
    // ending in "x" shows that an id followed by just any text is not accepted.
    const std::vector<std::string> foreign = {"album", upper, job_id(4) + "x", job_id(5).substr(1)};
    for (const auto& name : foreign) {
        fs::create_directories(b.cache() / "jobs" / name);
        std::ofstream(b.cache() / "jobs" / name / "photo.txt") << name;
    }
    larkspire::remove_stale_job_folders(b.cache());
    for (const auto& name : foreign) EXPECT_TRUE(fs::exists(b.cache() / "jobs" / name / "photo.txt")) << name;
}

// A `jobs` that is a link to a folder of the user's is moved aside, at start and
// when a job meets one; the job runs in a fresh folder, and nothing in the
// link's target is touched.
TEST(Protect, AJobsFolderThatIsALinkIsMovedAside) {
    // The first round meets the link in the sweep at start, the second leaves it for the job to
    // find.
    for (const bool at_start : {true, false}) {
        Backend b;
        const fs::path precious = b.path("precious");
        // One name is a valid job id, so a sweep that went through the link would delete that
        // folder. The names are listed in sorted order because files_in returns them sorted.
        const std::vector<std::string> names = {job_id(1), "album1", "album2"};
        for (const auto& name : names) {
            fs::create_directories(precious / name);
            std::ofstream(precious / name / "photo.txt") << name;
        }
        fs::create_directories(b.cache());
        fs::create_directory_symlink(precious, b.cache() / "jobs");
        if (at_start) larkspire::remove_stale_job_folders(b.cache());
        // Cutting "/<job>/out" off $out leaves the jobs folder. If that is still a link, the
        // script sends an error event, which wins over the done line and makes the job fail.
        b.set_engine(R"SH(
[ -L "${out%/*/out}" ] && echo '{"event":"error","error":"ran through the link"}'
printf P > "$out/protected.png"
echo '{"event":"done","output":"protected.png"}'
)SH");
        auto answer = b.call(protect, "protect", b.protect_args(test_job_id, b.channel()));
        EXPECT_TRUE(answer->ok()) << answer->value();
        std::error_code ec;
        // The link itself is renamed and still points at the same folder. With the error code
        // given, a missing link yields an empty path and a failed comparison instead of an
        // exception.
        EXPECT_EQ(fs::read_symlink(b.cache() / "jobs.moved-aside", ec), precious);
        EXPECT_TRUE(Backend::files_in(b.cache() / "jobs").empty());
        EXPECT_EQ(Backend::files_in(precious), names);
        for (const auto& name : names) EXPECT_EQ(read_all(precious / name / "photo.txt"), name);
    }
}

// Another instance sharing the cache (a second session) runs a job: the folder
// it holds stays when this instance starts; the one nobody holds goes.
TEST(Protect, JobFoldersOfJobsRunningElsewhereStayAtStart) {
    Backend b;
    b.set_engine(gated_engine);
    auto running = b.start(protect, "protect", b.protect_args(job_id(1), b.channel()));
    // Once the engine has written its pid, the job is under way and holds its folder. A job of
    // this same process plays the part of the other instance.
    ASSERT_TRUE(read_number_file(b.path(job_id(1) + ".engine").string()));
    // Made by hand, so no job holds it, although its name and shape are those of a real job
    // folder.
    fs::create_directories(b.cache() / "jobs" / job_id(2) / "out");

    larkspire::remove_stale_job_folders(b.cache());
    // The out folder inside is checked too, because the waiting engine has yet to write its file
    // there.
    EXPECT_TRUE(fs::exists(b.cache() / "jobs" / job_id(1) / "out"));
    EXPECT_FALSE(fs::exists(b.cache() / "jobs" / job_id(2)));

    std::ofstream(b.path("go"));
    ASSERT_TRUE(running->wait());
    // The sweep must leave the running job able to finish, and the job then removes its own folder
    // as usual.
    EXPECT_TRUE(running->ok()) << running->error();
    EXPECT_FALSE(fs::exists(b.cache() / "jobs" / job_id(1)));
}
