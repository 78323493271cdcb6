/*
 * Runs small shell scripts as child processes and checks how their standard output is turned into
 * JSON objects and their end into a status. Collecting keeps all objects, the first variant keeps
 * one, and the general form hands each to a callback and passes the process group to a second
 * callback so that the run can be ended early. A status is an error only when the child could not
 * be started; a non-zero exit code is an ordinary value.
 */
#include "engine/child_runner.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/process_probe.h"
#include "support/event_script.h"
#include "support/recording.h"
#include "support/temp_dir.h"
#include "platform/json.h"

using larkspire::Json;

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
    // The plain text and the array are dropped, and the last object counts although no line feed
    // closes it.
    EXPECT_EQ(lines, expected);
}

TEST(RunChild, FirstKeepsTheFirstObjectLineOnly) {
    std::optional<Json> first;
    auto status = larkspire::run_child_first(
        "engine", sh(print({"", R"({"event":"progress"})", R"({"event":"info","methods":[]})"}) + "exit 4"), first);
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(*status, 4u);
    // The blank line is skipped, then progress is kept even though info follows. Reading ends with
    // the first match, but the exit code 4 is still reported.
    EXPECT_EQ(first, Json({{"event", "progress"}}));
}

TEST(RunChild, NothingPrintedLeavesTheCallersStateAlone) {
    std::optional<Json> first;
    std::vector<Json> lines;
    // Standard error is not searched for objects.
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
    // The group is ended while the shell is still sleeping, so the echo after it is never reached
    // and the list stays empty.
    auto status = larkspire::run_child(
        "engine", sh("sleep 1000; echo '{}'"), [&](Json&& l) { lines.push_back(l); },
        [](const std::shared_ptr<lk::KillOnClose>& group) { group->end(); });
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(*status, 1u);
    EXPECT_TRUE(lines.empty());
}

TEST(RunChild, LargeStandardErrorNeverStallsTheChild) {
    std::vector<Json> lines;
    // Five million bytes far exceed what a pipe holds. If standard error went to a pipe nobody
    // drained, the child would block there and never print its object.
    auto status = larkspire::run_child_collect(
        "engine", sh("head -c 5000000 /dev/zero >&2; echo '{\"after\":1}'"), lines);
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(lines.size(), 1u);
}

TEST(RunChild, AFailingHandlingEndsTheChildAndPassesTheFailureOn) {
    TempDir dir;
    const std::string pid_file = (dir / "pid").string();
    auto run = [&] {
        // The process id is written before the object that triggers the exception, so the file
        // exists once the handler throws. The exec keeps that same id for the sleep, which would
        // otherwise outlive the call.
        return larkspire::run_child("engine", sh("echo $$ > '" + pid_file + "'; echo '{}'; exec sleep 1000"),
                                    [](Json&&) { throw std::runtime_error("handler failed"); });
    };
    EXPECT_THROW(run(), std::runtime_error);
    auto pid = read_number_file(pid_file);
    ASSERT_TRUE(pid);
    EXPECT_TRUE(gone_within(*pid));
}
