#include "engine/child_runner.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/process_probe.h"
#include "support/recording.h"
#include "support/temp_dir.h"

using larkspire::Json;

namespace {

lk::Command sh(const std::string& script) { return lk::Command("/bin/sh", {"-c", script}); }

// printf lines for a script: each element becomes one line of output.
std::string print(const std::vector<std::string>& lines) {
    std::string script;
    for (const auto& l : lines) {
        std::string quoted;
        for (char c : l) {
            if (c == '\'') quoted += "'\\''";
            else quoted += c;
        }
        script += "printf '%s\\n' '" + quoted + "'; ";
    }
    return script;
}

}  // namespace

TEST(RunChild, CollectKeepsEveryObjectLineInOrder) {
    std::vector<Json> lines;
    auto status = larkspire::run_child_collect(
        "engine",
        sh(print({R"({"type":"image"})", "noise", R"({"event":"progress"})", "[1]", R"({"event":"error"})"}) +
           "printf '{\"last\":true}'"),  // no line feed at the end
        lines);
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(*status, 0u);
    const std::vector<Json> expected = {
        {{"type", "image"}}, {{"event", "progress"}}, {{"event", "error"}}, {{"last", true}}};
    EXPECT_EQ(lines, expected);
}

TEST(RunChild, FirstKeepsTheFirstObjectLineOnly) {
    std::optional<Json> first;
    auto status = larkspire::run_child_first(
        "engine", sh(print({"", R"({"event":"progress"})", R"({"event":"info","methods":[]})"}) + "exit 4"), first);
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(*status, 4u);
    EXPECT_EQ(first, Json({{"event", "progress"}}));
}

TEST(RunChild, NothingPrintedLeavesTheCallersStateAlone) {
    std::optional<Json> first;
    std::vector<Json> lines;
    EXPECT_EQ(*larkspire::run_child_first("engine", sh("echo to-stderr >&2"), first), 0u);
    EXPECT_EQ(*larkspire::run_child_collect("engine", sh("exit 0"), lines), 0u);
    EXPECT_FALSE(first);
    EXPECT_TRUE(lines.empty());
}

TEST(RunChild, StartFailureNamesTheChild) {
    std::vector<Json> lines;
    for (std::string name : {"engine", "installer"}) {
        auto status = larkspire::run_child_collect(name, lk::Command("/no/such/program"), lines);
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error(), "could not start the " + name + ": No such file or directory (os error 2)");
    }
}

TEST(RunChild, EndingTheGroupGivesExitStatusOne) {
    // Ended as soon as it runs, before it could print anything.
    std::vector<Json> lines;
    auto status = larkspire::run_child(
        "engine", sh("sleep 1000; echo '{}'"), [&](Json&& l) { lines.push_back(l); },
        [](const std::shared_ptr<lk::KillOnClose>& group) { group->end(); });
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(*status, 1u);
    EXPECT_TRUE(lines.empty());
}

TEST(RunChild, LargeStandardErrorNeverStallsTheChild) {
    std::vector<Json> lines;
    auto status = larkspire::run_child_collect(
        "engine", sh("head -c 5000000 /dev/zero >&2; echo '{\"after\":1}'"), lines);
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(lines.size(), 1u);
}

TEST(RunChild, AFailingHandlingEndsTheChildAndPassesTheFailureOn) {
    TempDir dir;
    const std::string pid_file = (dir / "pid").string();
    auto run = [&] {
        return larkspire::run_child("engine", sh("echo $$ > '" + pid_file + "'; echo '{}'; exec sleep 1000"),
                                    [](Json&&) { throw std::runtime_error("handler failed"); });
    };
    EXPECT_THROW(run(), std::runtime_error);
    auto pid = read_number_file(pid_file);
    ASSERT_TRUE(pid);
    EXPECT_TRUE(gone_within(*pid));
}

namespace {

// Checks, at every message, that the installer slot holds the running child.
class SlotWatchingOutbox : public RecordingOutbox {
public:
    explicit SlotWatchingOutbox(larkspire::Addon& addon) : addon_(addon) {}
    void deliver(std::uint64_t channel, std::uint64_t sequence, std::string json_text) override {
        {
            std::lock_guard lock(addon_.installer_lock);
            if (!addon_.installer) slot_empty_while_running = true;
        }
        RecordingOutbox::deliver(channel, sequence, std::move(json_text));
    }
    bool slot_empty_while_running = false;

private:
    larkspire::Addon& addon_;
};

}  // namespace

TEST(RunChildForwarding, SendsEveryObjectLineAndKeepsDoneAndTheFirstError) {
    struct Case {
        std::vector<std::string> lines;
        bool done;
        std::optional<std::string> error;
    } cases[] = {
        {{R"({"event":"progress","step":"start","progress":0})", R"({"event":"done"})"}, true, std::nullopt},
        {{R"({"event":"error","error":"first"})", R"({"event":"error","error":"second"})"}, false, "first"},
        {{R"({"event":"error","error":""})"}, false, ""},
        {{R"({"event":"error","error":7})"}, false, "engine error"},
        {{R"({"event":"error"})", R"({"event":"done"})"}, true, "engine error"},
        {{R"({"event":5,"x":[1,{"b":2,"a":1}]})", "not json", "[]"}, false, std::nullopt},
    };
    for (const auto& c : cases) {
        auto addon = larkspire::Addon::make(std::nullopt);
        auto outbox = std::make_shared<SlotWatchingOutbox>(*addon);
        shell::Channel channel(9, outbox);
        bool done = false;
        std::optional<std::string> error;
        auto status =
            larkspire::run_child_forwarding("installer", sh(print(c.lines)), *addon, done, error, channel);
        ASSERT_TRUE(status.ok());
        EXPECT_EQ(done, c.done);
        EXPECT_EQ(error, c.error);
        std::vector<Json> expected;
        for (const auto& l : c.lines)
            if (auto object = larkspire::parse_event_line(l)) expected.push_back(*object);
        std::vector<Json> got;
        for (const auto& m : outbox->messages()) got.push_back(m.message);
        EXPECT_EQ(got, expected);
        EXPECT_FALSE(outbox->slot_empty_while_running);
        // The holder stays in the slot for the caller to empty.
        EXPECT_NE(addon->installer, nullptr);
    }
}

TEST(RunChildForwarding, LetsGoOfAnEarlierHolderInTheSlot) {
    auto addon = larkspire::Addon::make(std::nullopt);
    auto earlier = lk::spawn_hidden(sh("exec sleep 1000"));
    ASSERT_TRUE(earlier.ok());
    const pid_t earlier_pid = earlier->group->leader();
    addon->installer = std::move(earlier->group);  // the last holder of that group

    shell::Channel channel(1, std::make_shared<RecordingOutbox>());
    bool done = false;
    std::optional<std::string> error;
    auto status = larkspire::run_child_forwarding("installer", sh("exit 0"), *addon, done, error, channel);
    ASSERT_TRUE(status.ok());
    EXPECT_TRUE(gone_within(earlier_pid));

    // A child that cannot start leaves the slot alone.
    auto kept = addon->installer;
    status = larkspire::run_child_forwarding("installer", lk::Command("/no/such"), *addon, done, error, channel);
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(addon->installer, kept);
}
