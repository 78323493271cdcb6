/*
 * Checks three decisions: whether a command is listed for the calling window and origin, whether a
 * link fits a permitted pattern, and whether a path lies under a permitted known folder.
 * check_command makes the first and on success hands back path and link scopes, the same types
 * that link_in_scope and path_in_scope judge by. The path test has to set up its home and
 * user-dirs.dirs before asking, since they decide where the folders are.
 */
#include "shell/permissions.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace shell;

static Permissions sample() {
    Permissions p;
    p.own_origin = "larkspire://localhost";
    // The first entry has no path scope; the second carries one, which check_command must pass on
    // to its caller.
    p.allowed = {
        {"plugin:path|join", "main", std::nullopt},
        {"plugin:opener|open_path", "main", PathScope{{KnownFolder::documents, KnownFolder::home}}},
    };
    p.opener_links = {{"mailto:*", "tel:*", "http://*", "https://*"}};
    return p;
}

TEST(Permissions, OnlyListedCommandsFromTheMainWindowOfOurOrigin) {
    struct Case { const char* command; const char* window; const char* origin; bool allowed; } cases[] = {
        {"plugin:path|join", "main", "larkspire://localhost", true},
        {"plugin:opener|open_path", "main", "larkspire://localhost", true},
        {"plugin:window|set_title", "main", "larkspire://localhost", false},
        {"plugin:path|join", "other", "larkspire://localhost", false},
        {"plugin:path|join", "main", "https://example.com", false},
        {"plugin:path|JOIN", "main", "larkspire://localhost", false},
    };
    for (auto c : cases) {
        auto r = check_command(sample(), c.command, c.window, c.origin);
        EXPECT_EQ(r.ok(), c.allowed) << c.command;
        if (!r.ok()) {
            // The text is the same whether the command, the window or the origin was wrong.
            EXPECT_EQ(r.error(), std::string("Command ") + c.command + " not allowed by ACL");
        }
    }
    auto open = check_command(sample(), "plugin:opener|open_path", "main", "larkspire://localhost");
    ASSERT_TRUE(open.ok());
    EXPECT_TRUE(open->paths.has_value());
    EXPECT_EQ(open->links.allow.size(), 4u);
}

TEST(Permissions, LinkScopeSchemes) {
    LinkScope links{{"mailto:*", "tel:*", "http://*", "https://*"}};
    struct Case { const char* url; bool allowed; } cases[] = {
        {"https://example.com/licence", true}, {"http://example.com", true}, {"mailto:a@b.c", true},
        {"tel:+4912345", true}, {"file:///etc/passwd", false}, {"larkspire://localhost/x", false},
        {"javascript:alert(1)", false}, {"httpx://a", false}, {"", false},
    };
    for (auto c : cases) EXPECT_EQ(link_in_scope(links, c.url), c.allowed) << c.url;
}

TEST(Permissions, OpenScopeIsDocumentsAndHomeAfterCanonicalising) {
    TempDir tmp;
    const fs::path root = fs::canonical(tmp.path());
    fs::create_directories(root / "home/u/Documents");
    fs::create_directories(root / "docs-elsewhere");
    fs::create_directories(root / "outside");
    fs::create_directory_symlink(root / "outside", root / "home/u/escape");
    EnvGuard env;
    // Points home into the temporary tree, so the result doesn't depend on the folders of whoever
    // runs the test.
    env.set("HOME", (root / "home/u").string());
    env.set("XDG_CONFIG_HOME", (root / "config").string());
    fs::create_directories(root / "config");
    {
        // Moves Documents out of home, so docs-elsewhere can only pass through the documents entry
        // and home/u/Documents only through home. The temporary stream closes at the semicolon, so
        // the file is complete before it is read.
        std::ofstream(root / "config/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"" << (root / "docs-elsewhere").string() << "\"\n";
    }
    PathScope scope{{KnownFolder::documents, KnownFolder::home}};
    // None of the .png files exist: a path is judged by where it would lie, with links and ".." in
    // its existing folders resolved first.
    struct Case { fs::path path; bool allowed; } cases[] = {
        {root / "home/u/Documents/Larkspire/a-protected.png", true},
        {root / "home/u/new-file.png", true},
        {root / "docs-elsewhere/x.png", true},                 // Documents outside home
        {root / "home/u/../../outside/x.png", false},          // ".." climbs out
        {root / "home/u/escape/x.png", false},                 // a link that leads out
        {root / "outside/x.png", false},
        {"relative/x.png", false},
    };
    for (const auto& c : cases) EXPECT_EQ(path_in_scope(scope, c.path), c.allowed) << c.path;
}

TEST(Permissions, GlobMatching) {
    EXPECT_TRUE(glob_match("*", ""));
    // The stars take "XX" and "YY"; without the final "c" in the next line the same pattern fails,
    // as it must cover the whole text.
    EXPECT_TRUE(glob_match("a*b*c", "aXXbYYc"));
    EXPECT_FALSE(glob_match("a*b*c", "aXXbYY"));
    EXPECT_TRUE(glob_match("main", "main"));
    EXPECT_FALSE(glob_match("main", "mainx"));
}
