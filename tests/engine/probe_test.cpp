/*
 * Drives the probe command with scripted engines, from the paths it is given to the records or the
 * error it answers. The tests also hold the order of the steps: the paths are checked first, then
 * admitted to the asset scope, and then the engine runs. So a refused list admits nothing and
 * starts nothing, while an engine that fails leaves its paths admitted.
 */
#include "engine/probe.h"

#include <gtest/gtest.h>

#include "fake_engine.h"
#include "platform/json.h"

using larkspire::probe;

namespace {

// Prints one record per path, naming the path, in the order given.
constexpr const char* echo_paths = R"(shift
for p in "$@"; do printf '{"type":"image","path":"%s"}\n' "$p"; done)";

}  // namespace

TEST(Probe, OneRecordPerPathInOrderAndEveryPathAllowed) {
    Backend backend;
    backend.set_engine(echo_paths);
    // The space in the first name shows that a path reaches the engine as one argument. The names
    // are not in alphabetical order, so a sorted answer would fail.
    const std::vector<std::string> paths = {backend.make_input("b c.wav").string(), backend.input.string(),
                                            backend.make_input("a.mp4").string()};
    auto answer = backend.call(probe, "probe", {{"paths", paths}});
    ASSERT_TRUE(answer->ok()) << answer->value();
    Json expected = Json::array();
    for (const auto& p : paths) expected.push_back({{"type", "image"}, {"path", p}});
    EXPECT_EQ(answer->value(), expected);
    for (const auto& p : paths) EXPECT_TRUE(backend.app.asset_scope().is_allowed(p)) << p;
}

TEST(Probe, PathsThatAreNotAbsoluteExistingFiles) {
    Backend backend;
    // The script leaves a file named ran as soon as it starts, which proves below that no case got
    // that far.
    backend.set_engine("echo ran > '" + backend.path("ran").string() + "'\n" + echo_paths);
    struct Cwd {
        fs::path old = fs::current_path();
        ~Cwd() { fs::current_path(old); }
    } cwd;
    // The relative path must exist from the working directory, so that it is refused for being
    // relative and not for being absent.
    fs::current_path(backend.path(""));
    const std::string good = backend.input.string();
    const std::vector<std::vector<std::string>> cases = {
        {good, "in/picture.png"},  // exists, but relative
        {backend.path("in").string()},
        {good, backend.path("in/missing.png").string()},
        {good + std::string("\0x", 2)},
        {""},
    };
    for (const auto& paths : cases) {
        auto answer = backend.call(probe, "probe", {{"paths", paths}});
        EXPECT_EQ(answer->error(), "file not found") << paths.back();
        // Some lists begin with the good path, so admitting paths one by one while checking them
        // would show here.
        EXPECT_FALSE(backend.app.asset_scope().is_allowed(good));
    }
    EXPECT_FALSE(fs::exists(backend.path("ran")));

    auto empty = backend.call(probe, "probe", {{"paths", Json::array()}});
    EXPECT_EQ(empty->value(), Json::array());
    EXPECT_FALSE(fs::exists(backend.path("ran")));

    EXPECT_EQ(backend.call(probe, "probe", {{"paths", "/a"}})->error(),
              "invalid args `paths` for command `probe`: invalid type: string \"/a\", expected a sequence");
}

TEST(Probe, WhatTheEngineAnswers) {
    // An error event wins over records already printed and over exit code 0. An error field inside
    // a record is part of that record, and the call still succeeds. Exit code 0 without any record
    // counts as a failure.
    struct Case {
        std::string body;
        bool ok;
        Json answer;  // the records, or the error text
    } cases[] = {
        {R"(echo '{"type":"audio"}'; echo '{"event":"error","error":"broken codec"}')", false, "broken codec"},
        {R"(echo '{"event":"error"}'; exit 0)", false, "engine error"},
        {R"(echo '{"type":"image","error":"Unsupported format"}')", true, {{{"type", "image"}, {"error", "Unsupported format"}}}},
        {R"(echo '{"type":"image"}'; echo '{"type":"video"}'; echo 'noise')", true, {{{"type", "image"}}, {{"type", "video"}}}},
        {"exit 0", false, "the engine failed (exit code: 0)"},
        {R"(echo '{"type":"image"}'; exit 2)", false, "the engine failed (exit code: 2)"},
    };
    for (const auto& c : cases) {
        Backend backend;
        backend.set_engine(c.body);
        auto answer = backend.call(probe, "probe", {{"paths", {backend.input.string()}}});
        ASSERT_TRUE(answer->answered());
        EXPECT_EQ(answer->ok(), c.ok) << c.body;
        EXPECT_EQ(answer->value(), c.answer) << c.body;
        // Admitted before the engine ran, and kept whatever it answered.
        EXPECT_TRUE(backend.app.asset_scope().is_allowed(backend.input));
    }
}
