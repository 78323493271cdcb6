// The GPU query against scripted nvidia-smi programs on PATH.

#include "addons/gpu_query.h"

#include <gtest/gtest.h>

#include <fstream>

#include "addons/addon_commands.h"
#include "addons/addon_harness.h"
#include "support/env_guard.h"
#include "platform/json.h"

using larkspire::find_nvidia_smi;
using larkspire::query_gpus;

namespace {

// A folder of fake tools; each run of a fake appends its arguments to runs.log.
struct FakeTools {
    // Holds the fake programs and their runs.log. A test that counts runs needs a new FakeTools
    // per case, since the log is only ever appended to.
    TempDir dir;
    EnvGuard env;

    // Writes a shell script named nvidia-smi into a subfolder and returns its path. Passing false
    // for the last argument gives a file that exists but cannot be started.
    fs::path write(const std::string& folder, const std::string& body, bool executable = true) {
        const fs::path tool = dir / folder / "nvidia-smi";
        fs::create_directories(tool.parent_path());
        // The line that logs the arguments comes before the body, so a run is recorded even when
        // the body exits at once or kills its own shell.
        std::ofstream(tool) << "#!/bin/sh\necho \"$*\" >> \"" << (dir / "runs.log").string() << "\"\n" << body << "\n";
        fs::permissions(tool, executable ? fs::perms::owner_all : fs::perms::owner_read);
        return tool;
    }
    void path(const std::string& value) { env.set("PATH", value); }
    // If no fake has run, there is no log to open, the first read fails and the list is empty.
    std::vector<std::string> runs() const {
        std::ifstream in(dir / "runs.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

// The two queries differ in the trailing compute_cap field, by which the fakes tell them apart.
// They are also the exact lines expected in runs.log, so they pin the argument order too.
const std::string four = "--query-gpu=name,memory.total,driver_version,compute_cap --format=csv,noheader,nounits";
const std::string three = "--query-gpu=name,memory.total,driver_version --format=csv,noheader,nounits";

// Prints `four_fields` to the four-field query and `three_fields` to the other.
std::string answers(const std::string& four_fields, const std::string& three_fields) {
    // The pattern matches when the first argument ends in compute_cap, which is true of the
    // four-field query only.
    return "case \"$1\" in *compute_cap) " + four_fields + " ;; *) " + three_fields + " ;; esac";
}

Json card(Json name, Json memory, Json driver, Json cap) {
    return Json{{"name", name}, {"memoryMb", memory}, {"driver", driver}, {"computeCap", cap}};
}

}  // namespace

// The exit status, not the output, decides whether the three-field query follows. Exit 0 without a
// usable line ends the search with an empty list after one run. Exit 1 discards even a well-formed
// line and leads to the second query, and so does death by a signal. The \351 row prints the
// single byte E9, which is invalid UTF-8 and must arrive as the replacement character.
TEST(GpuQuery, Runs) {
    const struct {
        const char* what;
        std::string body;
        Json gpus;
        std::vector<std::string> runs;
    } cases[] = {
        {"four fields", answers("printf 'Example Card, 8192, 581.15, 8.6\\nSecond, 4096, 581.15, 7.5\\n'", "exit 9"),
         Json::array({card("Example Card", 8192, "581.15", "8.6"), card("Second", 4096, "581.15", "7.5")}), {four}},
        {"three fields when four fail", answers("echo nope >&2; exit 6", "echo 'Old Card, 2048, 472.12'"),
         Json::array({card("Old Card", 2048, "472.12", nullptr)}), {four, three}},
        {"both failing", "echo 'Card, 1, 2, 3'; exit 1", Json::array(), {four, three}},
        {"exit 0 without output", "exit 0", Json::array(), {four}},
        {"exit 0 without an accepted line", "echo 'no commas here'", Json::array(), {four}},
        {"invalid UTF-8 in a name", answers("printf 'Caf\\351 Card, 1, 2, 3\\n'", "exit 1"),
         Json::array({card("Caf\xEF\xBF\xBD Card", 1, "2", "3")}), {four}},
        {"standard error changes nothing", answers("echo 'Card, 1, 2, 3'; echo 'Other, 9, 9, 9' >&2", "exit 1"),
         Json::array({card("Card", 1, "2", "3")}), {four}},
        {"killed by a signal", "kill -KILL $$", Json::array(), {four, three}},
    };
    for (const auto& c : cases) {
        FakeTools tools;
        tools.write("bin", c.body);
        // The fake's folder comes first, so a real nvidia-smi in the system folders is not the one
        // that gets picked.
        tools.path((tools.dir / "bin").string() + ":/usr/bin:/bin");
        const Json info = query_gpus();
        // The extra brackets keep the macro from splitting its arguments at the commas inside the
        // braces.
        EXPECT_EQ(info, (Json{{"gpus", c.gpus}, {"supported", true}})) << c.what;
        EXPECT_EQ(tools.runs(), c.runs) << c.what;
    }
}

TEST(GpuQuery, FindsTheFirstAbsoluteExistingFileOnPath) {
    FakeTools tools;
    const fs::path good = tools.write("good", answers("echo 'Good, 1, 2, 3'", "exit 1"));
    tools.write("relative", answers("echo 'Relative, 1, 2, 3'", "exit 1"));
    // Put directly into the folder that becomes the working folder, so an empty PATH entry or "."
    // would find it if such entries were searched.
    tools.write(".", answers("echo 'Working folder, 1, 2, 3'", "exit 1"));
    fs::create_directories(tools.dir / "folder" / "nvidia-smi");
    const fs::path locked = tools.write("locked", "echo 'Locked, 1, 2, 3'", false);
    const std::string cwd = fs::current_path();
    // Makes "relative" a folder that really resolves from here. The entry must be skipped because
    // it is not absolute, not because nothing is there.
    fs::current_path(tools.dir.path());
    const struct {
        const char* what;
        std::string path;
        std::optional<fs::path> tool;
    } cases[] = {
        {"relative entries are never searched", "relative::.:" + (tools.dir / "good").string(), good},
        {"a folder of that name is passed over", (tools.dir / "folder").string() + ":" + (tools.dir / "good").string(),
         good},
        {"nothing found", "relative:/nonexistent", std::nullopt},
        {"the first existing file is the tool, runnable or not",
         (tools.dir / "locked").string() + ":" + (tools.dir / "good").string(), locked},
    };
    for (const auto& c : cases) {
        tools.path(c.path);
        EXPECT_EQ(find_nvidia_smi(), c.tool) << c.what;
    }
    tools.path("relative:" + (tools.dir / "good").string());
    // Runs the query itself, to show that it starts the file the search returns and not the one in
    // the relative entry.
    EXPECT_EQ(query_gpus()["gpus"][0]["name"], "Good");
    tools.path((tools.dir / "locked").string());
    EXPECT_EQ(query_gpus(), (Json{{"gpus", Json::array()}, {"supported", true}}));  // cannot be started
    tools.env.unset("PATH");
    EXPECT_EQ(find_nvidia_smi(), std::nullopt);
    EXPECT_EQ(query_gpus(), (Json{{"gpus", Json::array()}, {"supported", true}}));
    // The working folder belongs to the whole process, so it is put back for the tests that
    // follow.
    fs::current_path(cwd);
}

TEST(GpuQuery, OutputOfAnySize) {
    FakeTools tools;
    // About 4 MiB in one go, larger than any pipe buffer.
    tools.write("bin", answers("i=0; while [ $i -lt 40000 ]; do echo \"Card number $i with a long name to fill the "
                               "pipe, 8192, 581.15, 8.9\"; i=$((i+1)); done",
                               "exit 1"));
    tools.path((tools.dir / "bin").string() + ":/usr/bin:/bin");
    // The query has to read while the tool is still writing. If it waited for the exit first, the
    // tool would block on a full pipe and neither side would go on.
    const Json info = query_gpus();
    // The size is asserted before the last element is read; that element then shows that the end
    // of the output was not cut off.
    ASSERT_EQ(info["gpus"].size(), 40000u);
    EXPECT_EQ(info["gpus"][39999]["name"], "Card number 39999 with a long name to fill the pipe");
}

// Goes through the command instead of calling the query directly, and compares the finished text,
// so member names and their sorted order are fixed as well.
TEST(GpuInfo, AnswersTheQueryAsJson) {
    AddonHarness h;
    FakeTools tools;
    tools.write("bin", answers("echo 'Card, 8192, 581.15, 8.6'", "exit 1"));
    tools.path((tools.dir / "bin").string() + ":/usr/bin:/bin");
    auto r = h.call(larkspire::gpu_info, "gpu_info", Json::object());
    ASSERT_TRUE(r->ok()) << r->error();
    EXPECT_EQ(r->value().dump(),
              R"({"gpus":[{"computeCap":"8.6","driver":"581.15","memoryMb":8192,"name":"Card"}],"supported":true})");
}
