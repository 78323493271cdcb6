/*
 * Runs the engine's self-test against small shell scripts that play the engine, and checks both
 * the returned verdict and the JSON line written to the result file. The two must agree, except
 * that a result which cannot be written makes the run fail whatever the engine said. TMPDIR is
 * pointed into the test's own folder before each run, so that the temporary folder made there can
 * be found and its removal checked.
 */
#include "engine/smoke_test.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "fake_engine.h"
#include "platform/json.h"
#include "support/files.h"

TEST(SmokeTest, EveryShapeOfTheResult) {
    // The later of a selftest and an error event decides; other events, noise and JSON that is no
    // object are passed over. A pass needs ok to be the boolean true and exit code 0, so "true", 1
    // or a following exit 3 all turn into false. Keys come out sorted, in nested objects too.
    struct Case {
        std::string body;
        std::string file;
        bool passed;
    } cases[] = {
        {R"(echo '{"event":"selftest","ok":true,"methods":["glaze"],"z":{"b":1,"a":2}}')",
         R"({"event":"selftest","methods":["glaze"],"ok":true,"z":{"a":2,"b":1}})", true},
        {R"(echo '{"event":"selftest","ok":true}'; exit 3)", R"({"event":"selftest","ok":false})", false},
        {R"(echo '{"event":"selftest"}')", R"({"event":"selftest","ok":false})", false},
        {R"(echo '{"event":"selftest","ok":"true"}')", R"({"event":"selftest","ok":false})", false},
        {R"(echo '{"event":"selftest","ok":1}')", R"({"event":"selftest","ok":false})", false},
        {R"(echo '{"event":"selftest","ok":true}'; echo '{"event":"error","error":"gpu lost"}')",
         R"({"error":"gpu lost","ok":false,"status":"exit code: 0"})", false},
        {R"(echo '{"event":"error","error":"gpu lost"}'; echo '{"event":"selftest","ok":true}')",
         R"({"event":"selftest","ok":true})", true},
        {R"(echo '{"event":"error"}'; exit 1)", R"({"error":"engine error","ok":false,"status":"exit code: 1"})", false},
        {R"(echo '{"event":"progress"}'; echo 'noise'; echo '[1]')",
         R"({"error":"no result from the engine","ok":false,"status":"exit code: 0"})", false},
        {"exit 0", R"({"error":"no result from the engine","ok":false,"status":"exit code: 0"})", false},
    };
    for (const auto& c : cases) {
        Backend backend;
        EnvGuard env;
        env.set("TMPDIR", backend.path("").string());
        backend.set_engine(c.body);
        const fs::path result = backend.path("result.json");
        std::ofstream(result) << "an older, longer result that is replaced entirely";
        EXPECT_EQ(larkspire::smoke_test(backend.engine(), result), c.passed) << c.body;
        EXPECT_EQ(read_all(result), c.file + "\n") << c.body;
    }
}

TEST(SmokeTest, RunsInATemporaryFolderOfItsOwnAndRemovesIt) {
    Backend backend;
    EnvGuard env;
    env.set("TMPDIR", backend.path("").string());
    const fs::path tmp = backend.path("larkspire-smoke-" + std::to_string(getpid()));
    // The folder's name depends only on the process id, so the test can create it beforehand.
    fs::create_directories(tmp / "left-over");  // an earlier run of the same pid
    // The script reports seen as true only if the left-over is still there and all three variables
    // name the same folder: an existing folder is used as it is, not emptied first.
    backend.set_engine(R"(printf x > "$TMPDIR/scratch"
[ -e "$TMPDIR/left-over" ] && [ "$TMP" = "$TMPDIR" ] && [ "$TEMP" = "$TMPDIR" ] && seen=true || seen=false
printf '{"event":"selftest","ok":true,"tmp":"%s","seen":%s}\n' "$TMPDIR" "$seen")");
    const fs::path result = backend.path("result.json");
    EXPECT_TRUE(larkspire::smoke_test(backend.engine(), result));
    EXPECT_EQ(Json::parse(read_all(result)), Json({{"event", "selftest"}, {"ok", true}, {"tmp", tmp.string()}, {"seen", true}}));
    EXPECT_FALSE(fs::exists(tmp));
}

TEST(SmokeTest, FailuresOfTheRun) {
    Backend backend;
    EnvGuard env;
    env.set("TMPDIR", backend.path("").string());
    const fs::path result = backend.path("result.json");

    // With the program moved away no process starts, so the result has an error but no status.
    fs::rename(backend.engine().program, backend.path("engine-away"));
    EXPECT_FALSE(larkspire::smoke_test(backend.engine(), result));
    // The J delimiter is needed because the text contains a parenthesis followed by a quote, which
    // would end a plain raw string.
    EXPECT_EQ(read_all(result), R"J({"error":"could not start the engine: No such file or directory (os error 2)","ok":false})J"
                                "\n");
    // Put back so that the next failure can only come from the temporary folder.
    fs::rename(backend.path("engine-away"), backend.engine().program);

    std::ofstream(backend.path("a-file")) << "";
    env.set("TMPDIR", backend.path("a-file").string());
    EXPECT_FALSE(larkspire::smoke_test(backend.engine(), result));
    EXPECT_EQ(read_all(result), R"J({"error":"could not create a temp folder: Not a directory (os error 20)","ok":false})J"
                                "\n");
}

TEST(SmokeTest, AResultThatCannotBeWrittenFailsEvenWhenTheTestPassed) {
    Backend backend;
    EnvGuard env;
    env.set("TMPDIR", backend.path("").string());
    backend.set_engine(R"(echo '{"event":"selftest","ok":true}')");
    EXPECT_FALSE(larkspire::smoke_test(backend.engine(), backend.path("missing/result.json")));
    EXPECT_FALSE(fs::exists(backend.path("missing")));
    EXPECT_FALSE(larkspire::smoke_test(backend.engine(), ""));
    // A write that fails half-way leaves no file, and never removes a device.
    EXPECT_FALSE(larkspire::smoke_test(backend.engine(), "/dev/full"));
    EXPECT_TRUE(fs::exists("/dev/full"));
    // The temporary folder is gone even though the result could not be written.
    EXPECT_FALSE(fs::exists(backend.path("larkspire-smoke-" + std::to_string(getpid()))));
}
