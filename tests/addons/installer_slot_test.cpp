// The installer's run through the child runner: its lines forwarded, and its
// group held in the installer slot while it runs.

#include "addons/installer.h"

#include <gtest/gtest.h>

#include "addons/addon_state.h"
#include "engine/child_runner.h"
#include "platform/process_probe.h"
#include "support/event_script.h"
#include "support/recording.h"
#include "platform/json.h"

using larkspire::Json;

namespace {

// Checks, at every message, that the installer slot holds the running child.
class SlotWatchingOutbox : public RecordingOutbox {
public:
    explicit SlotWatchingOutbox(larkspire::Addon& addon) : addon_(addon) {}
    // Checks the slot before recording, so a message forwarded while no holder is in place leaves
    // a lasting mark that the test reads after the run.
    void deliver(std::uint64_t channel, std::uint64_t sequence, std::string json_text) override {
        {
            // The inner block releases the lock before the base class records the message, so it
            // covers only the look at the slot.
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
    // done and error are independent: the fifth case ends with both set. The first error wins, an
    // empty error text is kept as "", and a missing or non-string one becomes "engine error".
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
            larkspire::run_child_forwarding("installer", sh(print(c.lines)), larkspire::hold_installer(*addon), done, error, channel);
        // Holds for the cases with error events too: what the child reports comes back through
        // error, not through the status.
        ASSERT_TRUE(status.ok());
        EXPECT_EQ(done, c.done);
        EXPECT_EQ(error, c.error);
        std::vector<Json> expected;
        // Lines that do not parse as events are left out here, so the comparison below fails if
        // one is forwarded, or if a message is lost or out of order.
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
    // Sleeps far longer than the test waits, so its end must come from the group being let go.
    auto earlier = lk::spawn_hidden(sh("exec sleep 1000"));
    ASSERT_TRUE(earlier.ok());
    // Read before the move below, which leaves earlier->group empty.
    const pid_t earlier_pid = earlier->group->leader();
    addon->installer = std::move(earlier->group);  // the last holder of that group

    shell::Channel channel(1, std::make_shared<RecordingOutbox>());
    bool done = false;
    std::optional<std::string> error;
    auto status = larkspire::run_child_forwarding("installer", sh("exit 0"), larkspire::hold_installer(*addon), done, error, channel);
    ASSERT_TRUE(status.ok());
    EXPECT_TRUE(gone_within(earlier_pid));

    // A child that cannot start leaves the slot alone.
    auto kept = addon->installer;
    // The slot still has the holder from the run above; comparing pointers shows that the failed
    // start neither replaced nor cleared it.
    status = larkspire::run_child_forwarding("installer", lk::Command("/no/such"), larkspire::hold_installer(*addon), done, error, channel);
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(addon->installer, kept);
}
