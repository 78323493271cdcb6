/*
 * Runs the app_info command against shell scripts that stand in for the engine, and checks both
 * the answer and the cached method list. The first JSON object the engine prints, together with
 * its exit code, decides between success and an error text. A success fills the cache and later
 * calls are answered from it; a failure leaves it empty. Clearing the cache forces a new run, and
 * also keeps a run already under way from storing its list.
 */
#include "engine/app_info.h"

#include <gtest/gtest.h>

#include "fake_engine.h"
#include <thread>
#include "platform/json.h"

using larkspire::app_info;

namespace {

// An engine that counts its runs in <folder>/runs before doing `body`.
std::string counting(const Backend& backend, const std::string& body) {
    // The mark is written before the body runs, so a run counts even while its body is still
    // waiting.
    return "echo run >> '" + backend.path("runs").string() + "'\n" + body;
}

// A missing file reads as zero runs, because the first getline already fails.
int runs(const Backend& backend) {
    std::ifstream in(backend.path("runs"));
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
}

Json info(Json methods) { return Json{{"version", "0.1.0"}, {"methods", std::move(methods)}, {"os", "linux"}}; }

}  // namespace

TEST(AppInfo, WhatTheEngineAnswersToInfo) {
    // Lines that are no JSON object are skipped, so 'booting' and the array do not count. Progress
    // ahead of info fails with the default text, while an error after info is ignored. A non-zero
    // exit spoils even a good info line, whose own error member then supplies the text. Only when
    // no object was printed does the exit code appear in the message.
    struct Case {
        std::string body;
        bool ok;
        Json answer;  // the methods on success, else the error text
    } cases[] = {
        {R"(echo '{"event":"info","methods":["glaze","mist"]}')", true, {"glaze", "mist"}},
        {R"(echo '{"event":"info"}')", true, nullptr},
        {R"(echo 'booting'; echo '{"event":"info","methods":[]}'; echo '{"event":"error","error":"late"}')", true, Json::array()},
        {R"(echo '{"event":"progress"}'; echo '{"event":"info","methods":[]}')", false, "engine error"},
        {R"(echo '{"event":"info","methods":[]}'; exit 3)", false, "engine error"},
        {R"(echo '{"event":"info","methods":[],"error":"half started"}'; exit 3)", false, "half started"},
        {R"(echo '{"event":"error","error":"no models"}'; exit 1)", false, "no models"},
        {R"(echo '{"event":"error","error":""}')", false, ""},
        {"exit 0", false, "the engine did not start (exit code: 0)"},
        {"echo '[\"glaze\"]'; exit 5", false, "the engine did not start (exit code: 5)"},
    };
    for (const auto& c : cases) {
        // Each case needs its own backend, since a list cached by an earlier success would be
        // answered without running the new script.
        Backend backend;
        backend.set_engine(c.body);
        auto answer = backend.call(app_info, "app_info", Json::object());
        ASSERT_TRUE(answer->answered()) << c.body;
        EXPECT_EQ(answer->ok(), c.ok) << c.body;
        if (c.ok) {
            EXPECT_EQ(answer->value(), info(c.answer)) << c.body;
            EXPECT_EQ(backend.methods->snapshot().value, c.answer) << c.body;
        } else {
            EXPECT_EQ(answer->value(), c.answer) << c.body;
            EXPECT_FALSE(backend.methods->snapshot().value) << c.body;
        }
    }
}

TEST(AppInfo, EngineThatCannotStart) {
    Backend backend;
    fs::remove(backend.engine().program);
    auto answer = backend.call(app_info, "app_info", Json::object());
    EXPECT_EQ(answer->error(), "could not start the engine: No such file or directory (os error 2)");
}

TEST(AppInfo, AskedOnceUntilTheCacheIsEmptied) {
    Backend backend;
    backend.set_engine(counting(backend, R"(echo '{"event":"info","methods":["glaze"]}')"));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(backend.call(app_info, "app_info", {{"ignored", 1}})->value(), info({"glaze"}));
    // Three calls cost one run, and the unknown argument neither fails the call nor bypasses the
    // cache.
    EXPECT_EQ(runs(backend), 1);

    backend.methods->clear();  // an add-on was installed
    backend.set_engine(counting(backend, R"(echo '{"event":"info","methods":["glaze","vanish"]}')"));
    EXPECT_EQ(backend.call(app_info, "app_info", Json::object())->value(), info({"glaze", "vanish"}));
    // Both scripts append to the same file, so the count goes on from 1 to 2.
    EXPECT_EQ(runs(backend), 2);
}

TEST(AppInfo, AListAskedForBeforeTheCacheWasEmptiedIsNotKept) {
    Backend backend;
    // The script holds its answer back until the file named by GO exists, which lets the cache be
    // cleared in the middle of a run.
    backend.set_engine(counting(backend, R"(while [ ! -e "$GO" ]; do sleep 0.005; done
echo '{"event":"info","methods":["old"]}')"));
    EnvGuard env;
    env.set("GO", backend.path("go").string());
    auto first = backend.start(app_info, "app_info", Json::object());
    // Polls for up to about ten seconds (5000 times 2 ms). Clearing before the engine has started
    // would not exercise the overlap.
    for (int i = 0; i < 5000 && runs(backend) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(runs(backend), 1);
    backend.methods->clear();
    std::ofstream(backend.path("go"));
    ASSERT_TRUE(first->wait());
    // The waiting caller still gets the list it asked for; only storing it is suppressed, as it
    // may predate the change that emptied the cache.
    EXPECT_EQ(first->value(), info({"old"}));
    EXPECT_FALSE(backend.methods->snapshot().value);
}

TEST(AppInfo, TwoCallsAtOnceAreBothAnswered) {
    Backend backend;
    // The short sleep makes the two calls likely to overlap. How many engine runs they cause is
    // left open.
    backend.set_engine(R"(sleep 0.05; echo '{"event":"info","methods":["glaze"]}')");
    auto a = backend.start(app_info, "app_info", Json::object());
    auto b = backend.start(app_info, "app_info", Json::object());
    ASSERT_TRUE(a->wait() && b->wait());
    EXPECT_EQ(a->value(), info({"glaze"}));
    EXPECT_EQ(b->value(), info({"glaze"}));
}
