// Reading the add-on folder's JSON files: every failure becomes the text the
// commands report, with the file's name and the fault's place.

#include "addons/addon_json.h"

#include <gtest/gtest.h>

#include <fstream>

#include "addons/as_nobody.h"
#include "support/temp_dir.h"
#include "platform/json.h"

using larkspire::read_addon_json;
using lk::Json;

namespace {

void write_file(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

}  // namespace

TEST(AddonJson, ReadsOneValueOfAnyType) {
    TempDir dir;
    const struct {
        const char* text;
        Json expected;
    } cases[] = {
        {"{\"baseUrl\": \"https://x\", \"methods\": []}", Json{{"baseUrl", "https://x"}, {"methods", Json::array()}}},
        {" \t\r\n[1, 2]\r\n", Json{1, 2}},
        {"null", Json(nullptr)},
        {"\"text \\u00e9\"", Json("text \xC3\xA9")},
    };
    for (const auto& c : cases) {
        write_file(dir / "bundles.lock.json", c.text);
        auto value = read_addon_json(dir.path(), "bundles.lock.json");
        ASSERT_TRUE(value.ok()) << c.text << ": " << value.error();
        EXPECT_EQ(*value, c.expected) << c.text;
    }
}

TEST(AddonJson, FaultsNameTheFileAndThePosition) {
    TempDir dir;
    const struct {
        std::string bytes;
        const char* expected;
    } cases[] = {
        {"\xEF\xBB\xBF{}", "bundles.lock.json: expected value at line 1 column 1"},
        {"", "bundles.lock.json: EOF while parsing a value at line 1 column 0"},
        {"  \n ", "bundles.lock.json: EOF while parsing a value at line 2 column 1"},
        {"{} {}", "bundles.lock.json: trailing characters at line 1 column 4"},
        {"{}\n[1]", "bundles.lock.json: trailing characters at line 2 column 1"},
        {"[1,", "bundles.lock.json: EOF while parsing a value at line 1 column 3"},
        {"{\"a\": 1,\n  \"b\": x}", "bundles.lock.json: expected value at line 2 column 8"},
        {"x", "bundles.lock.json: expected value at line 1 column 1"},
        {"{\"a\" 1}", "bundles.lock.json: expected `:` at line 1 column 6"},
        {"[1 2]", "bundles.lock.json: expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1,}", "bundles.lock.json: trailing comma at line 1 column 8"},
        {"{1:2}", "bundles.lock.json: key must be a string at line 1 column 2"},
        {"[\"abc", "bundles.lock.json: EOF while parsing a string at line 1 column 5"},
        {"[tru]", "bundles.lock.json: expected ident at line 1 column 5"},
        {"[01]", "bundles.lock.json: expected `,` or `]` at line 1 column 3"},
        {"{\"methods\": [1e400]}", "bundles.lock.json: number out of range at line 1 column 18"},
        {std::string("{}\0{}", 5), "bundles.lock.json: trailing characters at line 1 column 3"},
    };
    for (const auto& c : cases) {
        write_file(dir / "bundles.lock.json", c.bytes);
        auto value = read_addon_json(dir.path(), "bundles.lock.json");
        ASSERT_FALSE(value.ok()) << c.bytes;
        EXPECT_EQ(value.error(), c.expected);
    }
}

TEST(AddonJson, ReadFailuresCarryTheSystemText) {
    TempDir dir;
    write_file(dir / "bad.json", "{\"a\": \"\xC3\x28\"}");
    std::filesystem::create_directory(dir / "folder.json");
    write_file(dir / "surrogate.json", "\"\xED\xA0\x80\"");
    const struct {
        const char* name;
        const char* expected;
    } cases[] = {
        {"models.lock.json", "could not read models.lock.json: No such file or directory (os error 2)"},
        {"bad.json", "could not read bad.json: stream did not contain valid UTF-8"},
        {"surrogate.json", "could not read surrogate.json: stream did not contain valid UTF-8"},
        {"folder.json", "could not read folder.json: Is a directory (os error 21)"},
    };
    for (const auto& c : cases) {
        auto value = read_addon_json(dir.path(), c.name);
        ASSERT_FALSE(value.ok()) << c.name;
        EXPECT_EQ(value.error(), c.expected);
    }
}

TEST(AddonJson, UnreadableFileGivesPermissionText) {
    if (!can_act_as_nobody()) GTEST_SKIP() << "needs root to act as another user";
    TempDir dir;
    write_file(dir / "bundles.lock.json", "{}");
    chmod(dir.path().c_str(), 0755);
    chmod((dir / "bundles.lock.json").c_str(), 0);
    const std::string text = as_nobody([&] {
        auto value = read_addon_json(dir.path(), "bundles.lock.json");
        return value.ok() ? std::string("read") : value.error();
    });
    EXPECT_EQ(text, "could not read bundles.lock.json: Permission denied (os error 13)");
}

// Nesting deep enough to exhaust a thread's stack when copied or written is
// refused when the file is read, whichever lock it is.
TEST(AddonJson, DeepNestingIsRefusedWithItsPlace) {
    TempDir dir;
    const std::string deep_bundles =
        "{\"baseUrl\": \"https://x\", \"methods\": [{\"id\": \"mist\", \"x\": " + std::string(200000, '[') +
        std::string(200000, ']') + "}]}";
    write_file(dir / "bundles.lock.json", deep_bundles);
    write_file(dir / "models.lock.json", "{\"files\":\n" + std::string(200000, '[') + std::string(200000, ']') + "}");
    EXPECT_EQ(read_addon_json(dir.path(), "bundles.lock.json").error(),
              "bundles.lock.json: recursion limit exceeded at line 1 column 183");
    EXPECT_EQ(read_addon_json(dir.path(), "models.lock.json").error(),
              "models.lock.json: recursion limit exceeded at line 2 column 128");
}
