/*
 * Checks the command line, working folder and environment built for an engine run, first as plain
 * data and then as a real child reports them. The engine's folder goes in front of the inherited
 * PATH, an optional temporary folder sets three variables, and the engine's own list comes last.
 * These entries are laid over the inherited environment, so variables they do not name reach the
 * child unchanged.
 */
#include "engine/engine_command.h"

#include <gtest/gtest.h>

#include "engine/child_runner.h"
#include "fake_engine.h"
#include "platform/json.h"

using larkspire::Engine;
using Env = std::vector<std::pair<std::string, std::string>>;

TEST(EnginePath, EngineFolderFirstThenTheInheritedEntries) {
    // The inherited text is appended as it stands after one colon, so unset and empty give the
    // same result. A folder that itself contains a colon would be read as two entries, hence no
    // value at all.
    struct Case {
        const char* dir;
        const char* inherited;  // nullptr: unset
        std::optional<std::string> path;
    } cases[] = {
        {"/opt/l/engine", "/usr/bin:/bin", "/opt/l/engine:/usr/bin:/bin"},
        {"/opt/l/engine", nullptr, "/opt/l/engine:"},
        {"/opt/l/engine", "", "/opt/l/engine:"},
        {"/opt/l/engine", "/a::/b:", "/opt/l/engine:/a::/b:"},  // empty entries stay
        {"/opt/l/engine", "/with space/bin", "/opt/l/engine:/with space/bin"},
        {"engine", "/bin", "engine:/bin"},
        {"/opt/a:b/engine", "/bin", std::nullopt},  // cannot be joined
    };
    for (const auto& c : cases)
        EXPECT_EQ(larkspire::engine_path(c.dir, c.inherited), c.path) << c.dir << " " << (c.inherited ? c.inherited : "unset");
}

TEST(EngineCommand, ArgumentsFolderAndEnvironmentInOrder) {
    EnvGuard env;
    env.set("PATH", "/usr/bin:/bin");
    env.set("XDG_DATA_HOME", "/d");
    // The data folder is looked up here, so XDG_DATA_HOME has to be set beforehand.
    const Engine engine = Engine::make(fs::path("/opt/l"));

    auto info = larkspire::engine_command(engine, "--info", std::nullopt);
    EXPECT_EQ(info.program, fs::path("/opt/l/engine/larkspire-engine"));
    EXPECT_EQ(info.args, std::vector<std::string>{"--info"});
    EXPECT_EQ(info.working_dir, fs::path("/opt/l/engine"));
    Env expected = {{"PATH", "/opt/l/engine:/usr/bin:/bin"}};
    expected.insert(expected.end(), engine.env.begin(), engine.env.end());
    EXPECT_EQ(info.env, expected);
    // Guards the comparison above: with an empty engine list it would pass without checking that
    // the list is appended.
    ASSERT_EQ(engine.env.size(), 9u);

    // Arguments stay separate elements, so the space in a path needs no quoting. The temporary
    // folder appears under all three names, between PATH and the engine's list.
    auto run = larkspire::engine_command_args(engine, {"--probe", "/a b.png", "/c.wav"}, fs::path("/cache/jobs/x/tmp"));
    EXPECT_EQ(run.args, (std::vector<std::string>{"--probe", "/a b.png", "/c.wav"}));
    expected = {{"PATH", "/opt/l/engine:/usr/bin:/bin"},
                {"TMP", "/cache/jobs/x/tmp"},
                {"TEMP", "/cache/jobs/x/tmp"},
                {"TMPDIR", "/cache/jobs/x/tmp"}};
    expected.insert(expected.end(), engine.env.begin(), engine.env.end());
    EXPECT_EQ(run.env, expected);

    // Without a data folder only PATH (and the temporary folder) change.
    env.unset("XDG_DATA_HOME");
    env.set("HOME", "relative");
    // The colon in this folder rules out the PATH entry as well, and the relative HOME rules out
    // the engine's list, so nothing remains to be set.
    const Engine bare = Engine::make(fs::path("/opt/a:b"));
    EXPECT_TRUE(larkspire::engine_command(bare, "--self-test", std::nullopt).env.empty());
}

TEST(EngineCommand, WhatTheEngineSees) {
    Backend backend;
    EnvGuard env;
    env.set("TMPDIR", "/inherited-tmp");
    env.set("HF_HOME", "/inherited-hf");  // overridden by the engine's own list
    env.set("LK_OTHER", "kept");
    // One object is printed per argument, then one for the surroundings. ${TMP-unset} prints the
    // word unset only if the variable does not exist, and the readlink shows what standard input
    // is connected to.
    backend.set_engine(R"SH(
for a in "$@"; do printf '{"arg":"%s"}\n' "$a"; done
printf '{"pwd":"%s","path":"%s","tmpdir":"%s","tmp":"%s","hf":"%s","other":"%s","stdin":"%s"}\n' \
  "$PWD" "$PATH" "$TMPDIR" "${TMP-unset}" "$HF_HOME" "$LK_OTHER" "$(readlink /proc/self/fd/0)"
)SH");
    const Engine& engine = backend.engine();
    const std::string dir = engine.dir.string();
    const std::string path = dir + ":" + std::getenv("PATH");

    std::vector<Json> seen;
    auto status = larkspire::run_child_collect(
        "engine", larkspire::engine_command_args(engine, {"--probe", "/with space/a.png", ""}, std::nullopt), seen);
    ASSERT_TRUE(status.ok()) << status.error();
    // Three arguments and the closing object; the empty argument must arrive as one of its own.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0], Json({{"arg", "--probe"}}));
    EXPECT_EQ(seen[1], Json({{"arg", "/with space/a.png"}}));
    EXPECT_EQ(seen[2], Json({{"arg", ""}}));
    // Without a temporary folder TMPDIR keeps its inherited value and TMP is not created. Standard
    // input is the null device, so an engine that reads it meets the end at once instead of
    // waiting.
    EXPECT_EQ(seen[3], Json({{"pwd", dir}, {"path", path}, {"tmpdir", "/inherited-tmp"}, {"tmp", "unset"},
                             {"hf", (backend.path("data") / "Larkspire/a/m/hf").string()}, {"other", "kept"},
                             {"stdin", "/dev/null"}}));

    // Collecting does not empty the caller's list, so the four old objects would spoil the count
    // of two below: one argument and the closing object.
    seen.clear();
    const fs::path tmp = backend.path("self-test-tmp");
    status = larkspire::run_child_collect("engine", larkspire::engine_command(engine, "--self-test", tmp), seen);
    ASSERT_TRUE(status.ok());
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1]["tmpdir"], tmp.string());
    EXPECT_EQ(seen[1]["tmp"], tmp.string());
}
