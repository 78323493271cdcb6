/*
 * Checks how the per-user data folder is chosen and how the engine and add-on states are built
 * from it and from the program's resource folder. Both make functions take the resource folder as
 * an optional path, while the data folder comes from the environment, so each case sets its
 * variables before calling them. The two inputs fail independently: without a data folder the
 * program paths still stand, and without a resource folder they become relative.
 */
#include "addons/addon_state.h"
#include "engine/engine_state.h"

#include <gtest/gtest.h>

#include "support/env_guard.h"

namespace fs = std::filesystem;
using larkspire::Addon;
using larkspire::Engine;

// Only an absolute value counts. A relative or empty XDG_DATA_HOME is treated as unset and HOME is
// tried next; if that is not absolute either, there is no folder at all.
TEST(DataFolder, FollowsXdgDataHomeThenHome) {
    struct Case {
        const char* xdg;   // nullptr: unset
        const char* home;  // nullptr: unset
        const char* expected;  // nullptr: absent
    } cases[] = {
        {"/xdg", "/home/u", "/xdg/Larkspire/a"},
        {"/xdg/", "/home/u", "/xdg/Larkspire/a"},  // one separator before Larkspire
        {nullptr, "/home/u", "/home/u/.local/share/Larkspire/a"},
        {"relative", "/home/u", "/home/u/.local/share/Larkspire/a"},
        {nullptr, nullptr, nullptr},
        {"relative", "also-relative", nullptr},
        {"", "", nullptr},
    };
    for (const auto& c : cases) {
        EnvGuard env;
        // Both variables are written in every case, so no row depends on the environment the tests
        // were started in.
        c.xdg ? env.set("XDG_DATA_HOME", c.xdg) : env.unset("XDG_DATA_HOME");
        c.home ? env.set("HOME", c.home) : env.unset("HOME");
        auto dir = larkspire::find_data_dir();
        if (c.expected) {
            ASSERT_TRUE(dir.has_value());
            EXPECT_EQ(dir->string(), c.expected);
        } else {
            EXPECT_FALSE(dir.has_value());
        }
    }
}

TEST(EngineState, PathsBesideTheProgramAndNineVariables) {
    EnvGuard env;
    env.set("XDG_DATA_HOME", "/d");
    Engine engine = Engine::make(fs::path("/opt/larkspire"));
    EXPECT_EQ(engine.program, fs::path("/opt/larkspire/engine/larkspire-engine"));
    EXPECT_EQ(engine.dir, fs::path("/opt/larkspire/engine"));
    // The vector comparison also fixes the order. HF_HOME lies inside the models folder, and the
    // Hugging Face libraries keep downloads in its hub subfolder, hence the hf/hub start of repo
    // paths in the model lock.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"LARKSPIRE_RESEARCH", "/d/Larkspire/a/r"},
        {"LARKSPIRE_METHODS", "/d/Larkspire/a/v"},
        {"LARKSPIRE_MODELS", "/d/Larkspire/a/m"},
        {"LARKSPIRE_CACHE", "/d/Larkspire/a/c"},
        {"HF_HOME", "/d/Larkspire/a/m/hf"},
        {"HF_HUB_OFFLINE", "1"},
        {"TRANSFORMERS_OFFLINE", "1"},
        {"HF_HUB_DISABLE_TELEMETRY", "1"},
        {"TORCH_FORCE_WEIGHTS_ONLY_LOAD", "1"},
    };
    EXPECT_EQ(engine.env, expected);
}

TEST(EngineState, NoDataFolderMeansNoVariables) {
    EnvGuard env;
    env.unset("XDG_DATA_HOME");
    env.set("HOME", "relative");
    Engine engine = Engine::make(fs::path("/opt/larkspire"));
    // Even the fixed switches such as HF_HUB_OFFLINE are left out, although their values need no
    // folder: the list is all or nothing.
    EXPECT_TRUE(engine.env.empty());
    auto addon = Addon::make(fs::path("/opt/larkspire"));
    EXPECT_FALSE(addon->data_dir.has_value());
}

TEST(EngineState, UnknownResourceFolderGivesRelativePaths) {
    Engine engine = Engine::make(std::nullopt);
    EXPECT_EQ(engine.program, fs::path("engine/larkspire-engine"));
    EXPECT_EQ(engine.dir, fs::path("engine"));
    auto addon = Addon::make(std::nullopt);
    EXPECT_EQ(addon->addon_dir, fs::path("addon"));
    EXPECT_FALSE(addon->installing.load());
    EXPECT_EQ(addon->installer, nullptr);
}

TEST(AddonState, AddonFolderIsASiblingOfEngine) {
    auto addon = Addon::make(fs::path("/opt/larkspire"));
    Engine engine = Engine::make(fs::path("/opt/larkspire"));
    EXPECT_EQ(addon->addon_dir.parent_path(), engine.dir.parent_path());
}
