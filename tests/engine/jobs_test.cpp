/*
 * Tests the job registry and cancelling without running a whole job: which id texts are accepted,
 * that an id holds one entry from insert to remove, and how a cancel reaches an engine. A job is
 * represented by a shared JobControl, whose cancelled flag can be set at any time and whose child
 * is the process group to end once there is one. Where an engine is needed, /bin/sleep takes its
 * place, so that an ended group shows as wait() returning early.
 */
#include "engine/jobs.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/process.h"

using larkspire::JobControl;
using larkspire::Jobs;

TEST(JobId, LowerCaseUuidTextOnly) {
    struct Case {
        std::string id;
        bool valid;
    } cases[] = {
        {"0b1c2d3e-4f50-4172-8394-a5b6c7d8e9f0", true},
        {"00000000-0000-0000-0000-000000000000", true},
        {"0B1C2D3E-4F50-4172-8394-A5B6C7D8E9F0", false},  // upper case
        {"0b1c2d3e-4f50-4172-8394-a5b6c7d8e9fA", false},  // one upper-case letter
        {"0b1c2d3e-4f50-4172-8394-a5b6c7d8e9f", false},   // 35
        {"0b1c2d3e-4f50-4172-8394-a5b6c7d8e9f00", false}, // 37
        {"0b1c2d3e4-f50-4172-8394-a5b6c7d8e9f0", false},  // first '-' at 9
        {"0b1c2d3e-4f50-4172-8394a-5b6c7d8e9f0", false},
        {"0b1c2d3e-4f50-4172-8394-a5b6c7d8e9g0", false},  // not hexadecimal
        {"0b1c2d3e-4f50-4172-8394-a5b6c7d8e9-0", false},
        {"../../../../../../../../../etc/pass", false},
        {"", false},
        {std::string("0b1c2d3e-4f50-4172-8394-a5b6c7d8e9f") + '\0', false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(larkspire::valid_job_id(c.id), c.valid) << c.id;
        Jobs jobs;
        // The registry is empty, so the result shows the id check alone: a well-formed id that is
        // not registered is still answered with ok.
        auto r = larkspire::cancel(jobs, c.id);
        EXPECT_EQ(r.ok(), c.valid) << c.id;
        if (!c.valid) {
            EXPECT_EQ(r.error(), "invalid job id");
        }
    }
}

TEST(Jobs, OneEntryPerIdUntilRemoved) {
    Jobs jobs;
    const std::string id = "0b1c2d3e-4f50-4172-8394-a5b6c7d8e9f0";
    auto first = std::make_shared<JobControl>();
    EXPECT_TRUE(jobs.insert(id, first));
    EXPECT_FALSE(jobs.insert(id, std::make_shared<JobControl>()));
    // A refused insert must leave the first control in place, otherwise a cancel would no longer
    // reach the job that is running.
    EXPECT_EQ(jobs.find(id), first);
    EXPECT_EQ(jobs.count(), 1u);
    jobs.remove(id);
    EXPECT_EQ(jobs.count(), 0u);
    EXPECT_TRUE(jobs.insert(id, std::make_shared<JobControl>()));
    EXPECT_EQ(larkspire::job_already_running(), "this job is already running");
}

TEST(Jobs, CancelMarksTheJobAndEndsItsEngine) {
    Jobs jobs;
    const std::string id = "0b1c2d3e-4f50-4172-8394-a5b6c7d8e9f0";
    auto control = std::make_shared<JobControl>();
    jobs.insert(id, control);

    // Not registered: nothing happens.
    EXPECT_TRUE(larkspire::cancel(jobs, "11111111-2222-3333-4444-555555555555").ok());
    EXPECT_FALSE(control->cancelled);

    // Before the engine runs only the flag is set.
    EXPECT_TRUE(larkspire::cancel(jobs, id).ok());
    EXPECT_TRUE(control->cancelled);

    auto child = lk::spawn_hidden(lk::Command("/bin/sleep", {"1000"}));
    ASSERT_TRUE(child.ok());
    control->child = child->group;
    // The flag is already set by the cancel above, yet this one must still end the group. If
    // cancel stopped at a set flag, the wait() below would last the 1000 seconds.
    EXPECT_TRUE(larkspire::cancel(jobs, id).ok());
    EXPECT_EQ(*child->group->wait(), 1u);
    EXPECT_TRUE(larkspire::cancel(jobs, id).ok());  // again: nothing more
    EXPECT_EQ(*child->group->wait(), 1u);
}

TEST(Jobs, CancelAllEndsEveryEngineWithoutWaiting) {
    Jobs jobs;
    jobs.cancel_all();  // no jobs: nothing to do

    std::vector<std::shared_ptr<lk::KillOnClose>> groups;
    std::vector<std::shared_ptr<JobControl>> controls;
    for (int i = 0; i < 3; ++i) {
        auto control = std::make_shared<JobControl>();
        const std::string id = "0000000" + std::to_string(i) + "-0000-0000-0000-000000000000";
        jobs.insert(id, control);
        controls.push_back(control);
        // Its child stays null, so cancel_all has to set the flag without a group to end.
        if (i == 2) continue;  // one job whose engine has not started
        auto child = lk::spawn_hidden(lk::Command("/bin/sleep", {"1000"}));
        ASSERT_TRUE(child.ok());
        control->child = child->group;
        groups.push_back(child->group);
    }
    jobs.cancel_all();
    for (auto& c : controls) EXPECT_TRUE(c->cancelled);
    for (auto& g : groups) EXPECT_EQ(*g->wait(), 1u);
    EXPECT_EQ(jobs.count(), 3u);  // the jobs unregister themselves when they answer
}
