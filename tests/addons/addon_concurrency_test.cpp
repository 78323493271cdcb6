// Installations, removals and protect jobs meeting each other, and the exit
// handler ending a running installer with everything it started.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "addons/addon_commands.h"
#include "addons/addon_harness.h"
#include "platform/process_probe.h"
#include "support/env_guard.h"
#include "platform/json.h"

using larkspire::addon_install;
using larkspire::addon_remove;

namespace {

// An installer that counts its runs, then waits until the test lets it finish.
void set_waiting_installer(AddonHarness& h) {
    h.set_installer("echo started >> \"" + h.path("runs").string() +
                    "\"\n"
                    "echo '{\"event\":\"progress\",\"step\":\"start\",\"progress\":0}'\n"
                    "while [ ! -e \"" + h.path("go").string() + "\" ]; do sleep 0.01; done\n"
                    "echo '{\"event\":\"done\"}'");
}

std::size_t runs(const AddonHarness& h) {
    std::ifstream in(h.path("runs"));
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
}

void let_installer_finish(const AddonHarness& h) { std::ofstream(h.path("go")) << "go"; }

}  // namespace

TEST(AddonConcurrency, TwoInstallationsRunOne) {
    AddonHarness h;
    h.publish({"mist", "photoguard"});
    set_waiting_installer(h);
    auto first = h.start(addon_install, "addon_install", install_args("mist", 1));
    auto second = h.start(addon_install, "addon_install", install_args("photoguard", 2));
    // One of them is refused at once while the other waits for its installer.
    ASSERT_TRUE(eventually([&] { return first->answered() || second->answered(); }));
    auto& refused = first->answered() ? first : second;
    auto& running = first->answered() ? second : first;
    EXPECT_EQ(refused->error(), "Another GPU method is being installed.");
    ASSERT_TRUE(eventually([&] { return runs(h) == 1; }));
    EXPECT_FALSE(running->answered());
    EXPECT_TRUE(h.addon->installing);

    let_installer_finish(h);
    ASSERT_TRUE(running->wait());
    EXPECT_TRUE(running->ok()) << running->error();
    EXPECT_EQ(runs(h), 1u);
    EXPECT_FALSE(h.addon->installing);

    // Once the first has answered, a new one is accepted.
    auto again = h.call(addon_install, "addon_install", install_args("mist", 3));
    EXPECT_TRUE(again->ok()) << again->error();
    EXPECT_EQ(runs(h), 2u);
}

TEST(AddonConcurrency, RemovalWaitsForTheInstallationAndTheQueue) {
    AddonHarness h;
    h.publish();
    h.install("mist");
    h.write_addon_file("models.lock.json", Json::object());
    set_waiting_installer(h);
    h.cache_engine_methods();
    auto install = h.start(addon_install, "addon_install", install_args("mist", 1));
    ASSERT_TRUE(eventually([&] { return runs(h) == 1; }));

    auto removal = h.call(addon_remove, "addon_remove", Json{{"method", "mist"}});
    EXPECT_EQ(removal->error(), "Wait for the installation to finish.");
    EXPECT_TRUE(h.addon->installing);
    EXPECT_TRUE(h.engine_methods_cached());

    // A registered protect job is named first, and the installation keeps its flag.
    h.jobs->insert(test_job_id, std::make_shared<larkspire::JobControl>());
    removal = h.call(addon_remove, "addon_remove", Json{{"method", "mist"}});
    EXPECT_EQ(removal->error(), "Wait for the queue to finish.");
    EXPECT_TRUE(h.addon->installing);

    let_installer_finish(h);
    ASSERT_TRUE(install->wait());
    EXPECT_TRUE(install->ok());

    // The queue alone refuses too, and leaves the flag alone.
    removal = h.call(addon_remove, "addon_remove", Json{{"method", "mist"}});
    EXPECT_EQ(removal->error(), "Wait for the queue to finish.");
    EXPECT_FALSE(h.addon->installing);
    EXPECT_TRUE(fs::exists(h.data() / "v" / "mist"));
}

// The removal holds the flag while it reads models.lock.json; a named pipe in its
// place keeps it there until the test writes the lock.
TEST(AddonConcurrency, InstallationDuringARemoval) {
    AddonHarness h;
    h.publish();
    h.install("mist");
    h.set_installer(R"(echo '{"event":"done"}')");
    const fs::path lock = h.addon->addon_dir / "models.lock.json";
    ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0);

    auto removal = h.start(addon_remove, "addon_remove", Json{{"method", "mist"}});
    ASSERT_TRUE(eventually([&] { return h.addon->installing.load(); }));
    auto install = h.call(addon_install, "addon_install", install_args("mist", 1));
    EXPECT_EQ(install->error(), "Another GPU method is being installed.");
    EXPECT_TRUE(h.sent(1).empty());
    EXPECT_TRUE(h.addon->installing);
    EXPECT_FALSE(removal->answered());

    {
        const int fd = open(lock.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, "{}", 2), 2);
        close(fd);
    }
    ASSERT_TRUE(removal->wait());
    EXPECT_TRUE(removal->ok()) << removal->error();
    EXPECT_FALSE(fs::exists(h.data()));
    EXPECT_FALSE(h.addon->installing);
}

TEST(AddonConcurrency, CancellingAtExitEndsTheInstallersProcessTree) {
    AddonHarness h;
    h.publish();
    // The installer starts a helper of its own, as a download would, and waits.
    h.set_installer("sleep 300 &\n"
                    "echo $! > \"" + h.path("helper.pid").string() + "\"\n"
                    "echo $$ > \"" + h.path("installer.pid").string() + "\"\n"
                    "echo '{\"event\":\"progress\",\"step\":\"bundle\",\"progress\":10}'\n"
                    "wait");
    larkspire::cancel_installer(*h.addon);  // nothing runs: nothing happens

    auto install = h.start(addon_install, "addon_install", install_args("mist", 1));
    auto helper = read_number_file(h.path("helper.pid").string());
    auto installer = read_number_file(h.path("installer.pid").string());
    ASSERT_TRUE(helper && installer);
    ASSERT_TRUE(eventually([&] { return h.sent(1).size() == 1; }));
    ASSERT_TRUE(process_alive(static_cast<pid_t>(*helper)));

    larkspire::cancel_installer(*h.addon);
    EXPECT_TRUE(gone_within(static_cast<pid_t>(*installer)));
    EXPECT_TRUE(gone_within(static_cast<pid_t>(*helper)));
    ASSERT_TRUE(install->wait());
    EXPECT_EQ(install->error(), "the installer stopped unexpectedly (exit code: 1)");
    EXPECT_FALSE(h.addon->installing);
    std::lock_guard lock(h.addon->installer_lock);
    EXPECT_EQ(h.addon->installer, nullptr);
}

// Children get no pipe end of another child: each holds only its own standard
// output and standard error, also while another child runs.
namespace {

// A shell line that lists the shell's own descriptors into `file` (no pipeline:
// the shell would hold that pipeline's pipe while ls runs).
std::string list_descriptors(const fs::path& file) { return "ls -l /proc/$$/fd > \"" + file.string() + "\"\n"; }

std::size_t pipes_in(const fs::path& listing) {
    std::ifstream in(listing);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) n += line.find("pipe:") != std::string::npos;
    return n;
}

}  // namespace

TEST(AddonConcurrency, ChildrenHoldOnlyTheirOwnPipes) {
    AddonHarness h;
    h.publish();
    EnvGuard env;
    const fs::path bin = h.path("bin");
    fs::create_directories(bin);
    env.set("PATH", bin.string() + ":" + std::getenv("PATH"));
    const auto set_tool = [&](const std::string& body) {
        std::ofstream(bin / "nvidia-smi") << "#!/bin/sh\n" << body;
        fs::permissions(bin / "nvidia-smi", fs::perms::owner_all);
    };

    // A query while an installer runs.
    h.set_installer(list_descriptors(h.path("installer-fds")) + "echo started >> \"" + h.path("runs").string() +
                    "\"\nwhile [ ! -e \"" + h.path("go").string() + "\" ]; do sleep 0.01; done\n"
                    "echo '{\"event\":\"done\"}'");
    auto install = h.start(addon_install, "addon_install", install_args("mist", 1));
    ASSERT_TRUE(eventually([&] { return runs(h) == 1; }));
    set_tool(list_descriptors(h.path("tool-fds")));
    EXPECT_TRUE(h.call(larkspire::gpu_info, "gpu_info", Json::object())->ok());
    EXPECT_EQ(pipes_in(h.path("tool-fds")), 2u);
    let_installer_finish(h);
    ASSERT_TRUE(install->wait());
    EXPECT_EQ(pipes_in(h.path("installer-fds")), 2u);

    // An installer started while a query runs.
    fs::remove(h.path("go"));
    set_tool("touch \"" + h.path("tool-running").string() + "\"\nwhile [ ! -e \"" + h.path("go").string() +
             "\" ]; do sleep 0.01; done\n");
    auto query = h.start(larkspire::gpu_info, "gpu_info", Json::object());
    ASSERT_TRUE(eventually([&] { return fs::exists(h.path("tool-running")); }));
    h.set_installer(list_descriptors(h.path("installer-fds")) + "echo '{\"event\":\"done\"}'");
    EXPECT_TRUE(h.call(addon_install, "addon_install", install_args("mist", 2))->ok());
    EXPECT_EQ(pipes_in(h.path("installer-fds")), 2u);
    let_installer_finish(h);
    ASSERT_TRUE(query->wait());
}
