// Installing a method: the installer's command line and environment, every way
// a run can end, the refusals, and what the command leaves behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "addons/addon_commands.h"
#include "addons/addon_harness.h"
#include "addons/installer.h"
#include "support/files.h"
#include "support/held_folder.h"
#include "support/env_guard.h"
#include "platform/json.h"

using larkspire::addon_install;

namespace {

std::vector<std::string> lines_of(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

// The fake stands in for /bin/sh: it records the arguments it got and its
// environment, then reports success.
TEST(InstallerCommand, ArgumentsAndThePipRule) {
    AddonHarness h;
    EnvGuard env;
    for (const char* name : {"PIP_A", "pip_b", "Pip_C", "PIP_", "PIP_CONFIG_FILE"}) env.set(name, "/user/pip.conf");
    for (const char* name : {"PIPX_D", "XPIP_E", "PIP", "PI_P"}) env.set(name, "kept");
    const fs::path fake = h.path("fake shell");
    {
        std::ofstream out(fake);
        out << "#!/bin/sh\n"
               "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args.txt\"\n"
               "env > \"$(dirname \"$0\")/env.txt\"\n"
               "echo '{\"event\":\"done\"}'\n";
    }
    fs::permissions(fake, fs::perms::owner_all);
    const fs::path data = h.path("data folder/with blanks/a");
    const std::string url = "https://bundles.example/gpu/mist-1.zip", sha(64, 'c');
    lk::Command command =
        larkspire::installer_command(fake, h.addon->addon_dir / "install.sh", "mist", data, url, sha);
    shell::Channel channel(1, h.outbox);
    auto outcome = larkspire::run_installer(h.app, command, channel);
    ASSERT_TRUE(outcome.ok()) << outcome.error();

    EXPECT_EQ(lines_of(h.path("args.txt")),
              (std::vector<std::string>{(h.addon->addon_dir / "install.sh").string(), "-Method", "mist", "-Dest",
                                        data.string(), "-BundleUrl", url, "-BundleSha256", sha}));
    std::map<std::string, std::string> seen;
    for (const auto& line : lines_of(h.path("env.txt"))) {
        auto eq = line.find('=');
        if (eq != std::string::npos) seen[line.substr(0, eq)] = line.substr(eq + 1);
    }
    for (const char* gone : {"PIP_A", "pip_b", "Pip_C", "PIP_"}) EXPECT_EQ(seen.count(gone), 0u) << gone;
    for (const char* kept : {"PIPX_D", "XPIP_E", "PIP", "PI_P"}) EXPECT_EQ(seen[kept], "kept") << kept;
    EXPECT_EQ(seen["PIP_CONFIG_FILE"], "/dev/null");
    EXPECT_EQ(seen["PATH"], std::getenv("PATH"));
}

TEST(InstallerRun, OutcomesOfARun) {
    const struct {
        const char* what;
        const char* body;
        const char* error;  // nullptr: success
        std::vector<Json> forwarded;
    } cases[] = {
        {"progress, done, exit 0",
         R"(echo '{"event":"progress","step":"venv","progress":40}'; echo '{"event":"done"}')", nullptr,
         {{{"event", "progress"}, {"step", "venv"}, {"progress", 40}}, {{"event", "done"}}}},
        {"done then exit 1", R"(echo '{"event":"done"}'; exit 1)",
         "the installer stopped unexpectedly (exit code: 1)", {{{"event", "done"}}}},
        {"nothing at all", "exit 0", "the installer stopped unexpectedly (exit code: 0)", {}},
        {"killed by a signal", "kill -TERM $$", "the installer stopped unexpectedly (exit code: 143)", {}},
        {"error line wins over a later done",
         R"(echo '{"event":"error","error":"no space left"}'; echo '{"event":"done"}')", "no space left",
         {{{"event", "error"}, {"error", "no space left"}}, {{"event", "done"}}}},
        {"the first of two error lines",
         R"(echo '{"event":"error","error":"first"}'; echo '{"event":"error","error":"second"}'; exit 1)", "first",
         {{{"event", "error"}, {"error", "first"}}, {{"event", "error"}, {"error", "second"}}}},
        {"error line without text", R"(echo '{"event":"error"}')", "engine error", {{{"event", "error"}}}},
        {"error text that is a number", R"(echo '{"event":"error","error":5}')", "engine error",
         {{{"event", "error"}, {"error", 5}}}},
        {"empty error text", R"(echo '{"event":"error","error":""}'; echo '{"event":"done"}')", "",
         {{{"event", "error"}, {"error", ""}}, {{"event", "done"}}}},
        {"other letter case is only forwarded", R"(echo '{"event":"DONE"}'; echo '{"event":"Error"}')",
         "the installer stopped unexpectedly (exit code: 0)", {{{"event", "DONE"}}, {{"event", "Error"}}}},
        {"CRLF and a last line without a line feed",
         R"(printf '{"event":"progress","step":"start","progress":0}\r\n{"event":"done"}')", nullptr,
         {{{"event", "progress"}, {"step", "start"}, {"progress", 0}}, {{"event", "done"}}}},
        {"lines that are no objects are passed over",
         R"(printf '[1]\n"text"\nplain\n\n\357\273\277{"event":"error"}\n{"event":"done"}\n')", nullptr,
         {{{"event", "done"}}}},
        {"standard error never reaches the page", R"(echo '{"event":"error","error":"x"}' >&2; echo '{"event":"done"}')",
         nullptr, {{{"event", "done"}}}},
    };
    for (const auto& c : cases) {
        AddonHarness h;
        h.publish();
        h.set_installer(c.body);
        h.cache_engine_methods();
        auto r = h.call(addon_install, "addon_install", install_args("mist"));
        ASSERT_TRUE(r->answered()) << c.what;
        if (c.error) {
            EXPECT_FALSE(r->ok()) << c.what;
            EXPECT_EQ(r->error(), c.error) << c.what;
        } else {
            EXPECT_TRUE(r->ok()) << c.what << ": " << r->error();
            EXPECT_EQ(r->value(), Json(nullptr)) << c.what;
        }
        EXPECT_EQ(h.sent(1), c.forwarded) << c.what;
        EXPECT_FALSE(h.addon->installing) << c.what;
        EXPECT_FALSE(h.engine_methods_cached()) << c.what;
        std::lock_guard lock(h.addon->installer_lock);
        EXPECT_EQ(h.addon->installer, nullptr) << c.what;
    }
}

TEST(InstallerRun, StartFailure) {
    AddonHarness h;
    shell::Channel channel(1, h.outbox);
    lk::Command command = larkspire::installer_command(h.path("no-such-shell"), "install.sh", "mist", h.data(),
                                                       "https://b/m.zip", std::string(64, 'c'));
    auto outcome = larkspire::run_installer(h.app, command, channel);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), "could not start the installer: No such file or directory (os error 2)");
    EXPECT_TRUE(h.sent(1).empty());
    std::lock_guard lock(h.addon->installer_lock);
    EXPECT_EQ(h.addon->installer, nullptr);
}

TEST(AddonInstall, InstallerGetsTheBundleAndTheDataFolder) {
    AddonHarness h;
    h.publish({"photoguard", "mist"});
    h.set_installer(R"(printf '%s\n' "$0" "$@" > ")" + h.path("args.txt").string() +
                    R"("; echo '{"event":"done"}')");
    auto r = h.call(addon_install, "addon_install", install_args("mist"));
    ASSERT_TRUE(r->ok()) << r->error();
    EXPECT_EQ(lines_of(h.path("args.txt")),
              (std::vector<std::string>{(h.addon->addon_dir / "install.sh").string(), "-Method", "mist", "-Dest",
                                        h.data().string(), "-BundleUrl", "https://bundles.example/gpu/mist-1.zip",
                                        "-BundleSha256", std::string(64, 'c')}));
}

// Scratch folders that cancelled or killed installations left go before the next
// installation starts; one that a live installer (of another instance) holds stays.
// Only the names install.sh gives them: everything else in `c` (the engine's
// cache) stays.
TEST(AddonInstall, StaleScratchFoldersGoFirst) {
    AddonHarness h;
    h.publish();
    fs::create_directories(h.data() / "c" / "install-mist.a1B2c3" / "venv");
    fs::create_directories(h.data() / "c" / "install-glaze.Zz9xY0");
    fs::create_directories(h.data() / "c" / "install-glaze.Q0q0Q0.removing");
    const std::vector<std::string> foreign = {"install-Mist.a1B2c3", "install-mist.a1B2c", "install-mist.a1B2c3d",
                                              "install-mist.a1-2c3", "install-notes",      "install-m.a1B2c3",
                                              "install-.a1B2c3",     "other"};
    for (const auto& name : foreign) fs::create_directories(h.data() / "c" / name / "kept");
    auto live = hold_folder_elsewhere(h.data() / "c" / "install-mist.L1ve00");
    ASSERT_TRUE(live);
    h.set_installer("ls \"$4/c\" > \"" + h.path("seen.txt").string() + "\"; echo '{\"event\":\"done\"}'");
    auto r = h.call(addon_install, "addon_install", install_args("mist"));
    ASSERT_TRUE(r->ok()) << r->error();
    std::vector<std::string> left = foreign;
    left.push_back("install-mist.L1ve00");
    std::sort(left.begin(), left.end());
    EXPECT_EQ(lines_of(h.path("seen.txt")), left);
    for (const auto& name : foreign) EXPECT_TRUE(fs::is_directory(h.data() / "c" / name / "kept")) << name;
    live->end();
}

// A `c` that is a link to a folder of the user's is moved aside before the
// installer starts: the installer finds a fresh folder, the link's target is
// left as it was.
TEST(AddonInstall, AScratchFolderThatIsALinkIsMovedAside) {
    AddonHarness h;
    h.publish();
    const fs::path precious = h.path("precious");
    fs::create_directories(precious / "install-mist.a1B2c3");
    std::ofstream(precious / "install-mist.a1B2c3" / "photo.txt") << "photo";
    fs::create_directories(h.data());
    fs::create_directory_symlink(precious, h.data() / "c");
    h.set_installer("{ [ -L \"$4/c\" ] && echo link || echo no link; } > \"" + h.path("seen.txt").string() +
                    "\"; echo '{\"event\":\"done\"}'");
    auto r = h.call(addon_install, "addon_install", install_args("mist"));
    ASSERT_TRUE(r->ok()) << r->error();
    EXPECT_EQ(lines_of(h.path("seen.txt")), std::vector<std::string>{"no link"});
    std::error_code ec;
    EXPECT_EQ(fs::read_symlink(h.data() / "c.moved-aside", ec), precious);
    EXPECT_EQ(read_all(precious / "install-mist.a1B2c3" / "photo.txt"), "photo");
}

TEST(AddonInstall, RefusalsChangeNothing) {
    const auto no_lock = [](AddonHarness&) {};
    const auto published = [](AddonHarness& h) { h.publish(); };
    const auto busy = [](AddonHarness& h) {
        h.publish();
        h.addon->installing = true;
    };
    const RefusalCase cases[] = {
        {"no arguments", Json::object(), true, published,
         "invalid args `method` for command `addon_install`: command addon_install missing required key method", false},
        {"no channel", Json{{"method", "mist"}}, true, published,
         "invalid args `onEvent` for command `addon_install`: command addon_install missing required key onEvent",
         false},
        {"method not a string", Json{{"method", 5}, {"onEvent", channel_arg(1)}}, true, published,
         "invalid args `method` for command `addon_install`: invalid type: integer `5`, expected a string", false},
        {"empty id, lock not read", install_args(""), true, no_lock, "unknown method", false},
        {"one letter", install_args("m"), true, no_lock, "unknown method", false},
        {"33 letters", install_args(std::string(33, 'm')), true, no_lock, "unknown method", false},
        {"upper case", install_args("Mist"), true, no_lock, "unknown method", false},
        {"leading digit", install_args("2mist"), true, no_lock, "unknown method", false},
        {"hyphen", install_args("anti-prompt"), true, no_lock, "unknown method", false},
        {"non-ASCII", install_args("m\xC3\xAFst"), true, no_lock, "unknown method", false},
        {"no data folder comes before the lock and the flag", install_args("mist"), false,
         [](AddonHarness& h) { h.addon->installing = true; }, "GPU methods need Windows or Linux with an NVIDIA graphics card.",
         true},
        {"lock missing", install_args("mist"), true, no_lock,
         "could not read bundles.lock.json: No such file or directory (os error 2)", false},
        {"bad lock while another installation runs", install_args("mist"), true,
         [](AddonHarness& h) {
             h.write_addon_file("bundles.lock.json", std::string("{"));
             h.addon->installing = true;
         },
         "bundles.lock.json: EOF while parsing an object at line 1 column 1", true},
        {"not published", install_args("mist"), true,
         [](AddonHarness& h) {
             h.write_addon_file("bundles.lock.json",
                                Json{{"baseUrl", "http://b"},
                                     {"methods", {{{"id", "mist"}, {"bundle", "m.zip"}, {"sha256", std::string(64, 'c')}}}}});
         },
         "The GPU methods are not published yet.", false},
        {"not listed", install_args("glaze"), true, published, "unknown method", false},
        {"32 letters pass the rule but are not listed", install_args(std::string(32, 'm')), true, published,
         "unknown method", false},
        {"damaged entry", install_args("mist"), true,
         [](AddonHarness& h) {
             h.write_addon_file("bundles.lock.json",
                                Json{{"baseUrl", "https://b"},
                                     {"methods", {{{"id", "mist"}, {"bundle", "m.zip"}, {"sha256", "ABC"}}}}});
         },
         "bundles.lock.json is damaged", false},
        {"another installation or a removal runs", install_args("mist"), true, busy,
         "Another GPU method is being installed.", true},
    };
    for (const auto& c : cases) {
        AddonHarness h(c.data_folder);
        c.setup(h);
        h.set_installer(R"(echo '{"event":"done"}'; touch ")" + h.path("ran").string() + "\"");
        h.cache_engine_methods();
        auto r = h.call(addon_install, "addon_install", c.args);
        ASSERT_TRUE(r->answered()) << c.what;
        EXPECT_FALSE(r->ok()) << c.what;
        EXPECT_EQ(r->error(), c.error) << c.what;
        EXPECT_EQ(h.addon->installing.load(), c.flag_after) << c.what;
        EXPECT_TRUE(h.engine_methods_cached()) << c.what;
        EXPECT_TRUE(h.outbox->messages().empty()) << c.what;
        EXPECT_FALSE(fs::exists(h.path("ran"))) << c.what;
    }
}

TEST(AddonInstall, AnswerComesAfterTheFlagIsCleared) {
    AddonHarness h;
    h.publish();
    h.set_installer(R"(echo '{"event":"done"}')");
    auto r = h.call(addon_install, "addon_install", install_args("mist"));
    ASSERT_TRUE(r->ok());
    auto catalog = larkspire::addon_catalog(h.app);
    ASSERT_TRUE(catalog.ok());
    EXPECT_EQ((*catalog)["installing"], false);
    // An installed method is installed again: the command does not look.
    h.install("mist");
    r = h.call(addon_install, "addon_install", install_args("mist", 2));
    EXPECT_TRUE(r->ok());
    EXPECT_EQ(h.sent(2).size(), 1u);
}
