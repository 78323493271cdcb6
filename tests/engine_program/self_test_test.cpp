// The engine's own self-test, run as the app's smoke mode runs it.

#include <gtest/gtest.h>

#include "engine_process.h"
#include "support/temp_dir.h"
#include "platform/json.h"

using namespace engine_test;

// Starts the engine with --self-test and reads the one JSON line it prints: the methods and their
// checks on success, an error text on failure. The first run gets its own scratch and working
// folders, which are made beforehand and must be empty afterwards; the second is pointed at a
// scratch folder that does not exist.
TEST(EngineSelfTest, PassesCoversEveryMethodAndCleansUp) {
    TempDir dir;
    fs::path tmp = dir / "tmp", cwd = dir / "cwd";
    fs::create_directory(tmp);
    fs::create_directory(cwd);
    Finished f = run_engine({"--self-test"}, {tmp, cwd});
    EXPECT_EQ(f.exit_code, 0) << f.summary();
    ASSERT_EQ(f.lines.size(), 1u) << f.out;
    const Json& line = f.lines[0];
    EXPECT_EQ(line["event"], "selftest");
    EXPECT_EQ(line["ok"], true) << line.dump(2);
    EXPECT_EQ(line["methods"], Json::parse(R"(["glaze","nightshade","harmony","vanish"])"));
    ASSERT_TRUE(line["checks"].is_array());
    std::string names;
    for (const Json& c : line["checks"]) {
        EXPECT_EQ(c["ok"], true) << c;
        names += c["name"].get<std::string>() + "\n";
    }
    // The method vanish goes by the words text removal in the names of the checks.
    for (const char* method : {"glaze", "nightshade", "harmony", "text removal"})
        EXPECT_NE(names.find(method), std::string::npos) << method << " not checked:\n" << names;
    EXPECT_TRUE(folder_entries(tmp).empty());
    EXPECT_TRUE(folder_entries(cwd).empty());
}

// A failure must still give the one selftest line, with ok false and a reason, beside the non-zero
// exit code.
TEST(EngineSelfTest, FailsWithAnErrorWhenItsScratchFolderCannotBeMade) {
    TempDir dir;
    Finished f = run_engine({"--self-test"}, {dir / "does-not-exist", std::nullopt});
    EXPECT_NE(f.exit_code, 0);
    ASSERT_EQ(f.lines.size(), 1u) << f.out;
    EXPECT_EQ(f.lines[0]["event"], "selftest");
    EXPECT_EQ(f.lines[0]["ok"], false);
    EXPECT_NE(f.lines[0]["error"].get<std::string>().find("temporary folder"), std::string::npos);
}
