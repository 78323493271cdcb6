/*
 * Checks how the standard folders are found from the environment, and how paths are classified,
 * resolved and compared. The folder tests change HOME and the XDG variables step by step and ask
 * again after each change, so their statements depend on order and the answers must follow the
 * current environment. The resolving test needs real folders and a link on disk, while the
 * absolute and containment checks use paths that need not exist.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

TEST(Paths, AbsoluteMeansLeadingSlash) {
    struct Case { const char* text; bool absolute; } cases[] = {
        {"/home/a", true}, {"/", true}, {"home/a", false}, {"", false}, {"./a", false}, {"C:\\a", false},
    };
    for (auto c : cases) EXPECT_EQ(lk::is_absolute_path(c.text), c.absolute) << c.text;
}

TEST(Paths, XdgFoldersFallBackToHomeAndIgnoreRelativeValues) {
    EnvGuard env;
    env.set("HOME", "/home/u");
    env.unset("XDG_DATA_HOME");
    env.set("XDG_CACHE_HOME", "relative/cache");  // relative values are ignored
    EXPECT_EQ(*lk::data_home(), fs::path("/home/u/.local/share"));
    EXPECT_EQ(*lk::cache_home(), fs::path("/home/u/.cache"));
    env.set("XDG_DATA_HOME", "/xdg/data");
    EXPECT_EQ(*lk::data_home(), fs::path("/xdg/data"));
    // A relative HOME is refused just like a relative XDG value, so with XDG_CACHE_HOME unset
    // there is nothing left to build on and the answer is empty.
    env.set("HOME", "not-absolute");
    env.unset("XDG_CACHE_HOME");
    EXPECT_FALSE(lk::cache_home().has_value());
}

TEST(Paths, DocumentsFolderFromUserDirsElseHomeDocuments) {
    TempDir tmp;
    EnvGuard env;
    env.set("HOME", tmp.path().string());
    // Keeps the lookup away from the real user's user-dirs.dirs, which would otherwise decide the
    // result.
    env.set("XDG_CONFIG_HOME", (tmp / "config").string());
    EXPECT_EQ(*lk::documents_dir(), tmp / "Documents");

    fs::create_directories(tmp / "config");
    // The stream is a temporary, closed at the end of the statement, so the text is on disk before
    // documents_dir reads it. Papers is never created: the folder is answered without having to
    // exist.
    std::ofstream(tmp / "config" / "user-dirs.dirs")
        << "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n";
    EXPECT_EQ(*lk::documents_dir(), tmp / "Papers");

    std::ofstream(tmp / "config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"/elsewhere/Docs\"\n";
    EXPECT_EQ(*lk::documents_dir(), fs::path("/elsewhere/Docs"));
}

TEST(Paths, ExecutableDirIsTheFolderOfThisProgram) {
    auto dir = lk::executable_dir();
    ASSERT_TRUE(dir.has_value());
    // Ties the test to the program's file name: it fails if the test binary is not called
    // platform_tests.
    EXPECT_TRUE(fs::exists(*dir / "platform_tests"));
}

TEST(Paths, CanonicalPathResolvesDotsAndLinks) {
    TempDir tmp;
    fs::create_directories(tmp / "real" / "inner");
    fs::create_directory_symlink(tmp / "real", tmp / "link");
    // The temporary folder may itself lie behind a link, so the expected paths start from its
    // resolved form.
    const fs::path real = fs::canonical(tmp.path()) / "real";
    EXPECT_EQ(lk::canonical_path(tmp / "link/inner/../inner"), real / "inner");
    // The link is resolved although the rest of the path is missing; fs::canonical would fail
    // here.
    EXPECT_EQ(lk::canonical_path(tmp / "link/missing/x.png"), real / "missing/x.png");
}

// /home/user2 starts with the text /home/u but is a different component, so it is outside. A
// folder lies within itself, and a trailing slash on the outer path changes nothing.
TEST(Paths, WithinComparesWholeComponents) {
    struct Case { const char* inner; const char* outer; bool within; } cases[] = {
        {"/home/u/a.png", "/home/u", true},
        {"/home/u", "/home/u", true},
        {"/home/user2/a.png", "/home/u", false},
        {"/home", "/home/u", false},
        {"/home/u/a", "/home/u/", true},
    };
    for (auto c : cases) EXPECT_EQ(lk::path_within(c.inner, c.outer), c.within) << c.inner << " in " << c.outer;
}
