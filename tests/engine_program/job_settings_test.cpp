// Reading the settings argument of a protect run.

#include <gtest/gtest.h>

#include "protocol/command_line.h"
#include "protocol/job_settings.h"

using namespace lke;

// Checks in memory how parse_job_settings turns JSON text into typed settings and how
// parse_command_line sorts arguments into one of four command types. Both give back a result that
// holds either a value or an error, so ok() is asked before the value is used. The settings cases
// go from a full valid text through the limits of length and strength to broken JSON, whose
// messages are compared word for word, line and column included.
TEST(JobSettings, ReadsEveryKeyTheAppSends) {
    auto s = parse_job_settings(R"({"methods":["vanish","glaze","harmony","glaze"],"format":"original","intensity":0.05,
        "intensities":{"glaze":0.12,"nightshade":0.2},"target":"cubist","regions":[[0,0.9,1,0.1],[0.5,0,0.5,0.25]]})");
    ASSERT_TRUE(s.ok()) << s.error();
    // The second "glaze" is dropped, and the others keep the order in which they were first named.
    EXPECT_EQ(s->methods, (std::vector<Method>{Method::Vanish, Method::Glaze, Method::Harmony}));
    EXPECT_EQ(s->format, OutputFormat::Original);
    // Glaze has a strength of its own, 0.12; harmony has none and falls back to the common 0.05.
    EXPECT_DOUBLE_EQ(s->eps(Method::Glaze), 0.12);
    EXPECT_DOUBLE_EQ(s->eps(Method::Harmony), 0.05);
    EXPECT_EQ(s->intensities.count(Method::Nightshade), 0u) << "a strength for a method not chosen changes nothing";
    EXPECT_EQ(s->target, "cubist");
    ASSERT_EQ(s->regions.size(), 2u);
    EXPECT_DOUBLE_EQ(s->regions[0].y, 0.9);
}

TEST(JobSettings, TargetLengthCountsAsThePageCounts) {
    std::string forty_letters(40, 'a'), forty_accents;
    for (int i = 0; i < 40; ++i) forty_accents += "\xC3\xA9";  // é: one unit each
    std::string twenty_one_emoji;
    for (int i = 0; i < 21; ++i) twenty_one_emoji += "\xF0\x9F\x8E\xA8";  // two units each
    auto with = [](const std::string& t) {
        return parse_job_settings(R"({"methods":["glaze"],"format":"lossless","intensity":0.05,"target":")" + t + "\"}");
    };
    // The limit of 40 counts UTF-16 units, not bytes or characters: 40 accents take 80 bytes and
    // pass, while 21 emoji are only 21 characters but 42 units and fail.
    EXPECT_TRUE(with(forty_letters).ok());
    EXPECT_TRUE(with(forty_accents).ok());
    EXPECT_FALSE(with(forty_letters + "b").ok());
    EXPECT_FALSE(with(twenty_one_emoji).ok());
}

TEST(JobSettings, RangesAllowThePagesRounding) {
    auto with = [](const std::string& eps) {
        return parse_job_settings(R"({"methods":["glaze"],"format":"lossless","target":"","intensity":)" + eps + "}");
    };
    EXPECT_TRUE(with("0.01").ok());
    EXPECT_TRUE(with("0.2").ok());
    // A hair above 0.2, as sums of binary fractions can come out. The allowance is far smaller
    // than one step of 0.01, so 0.21 still fails.
    EXPECT_TRUE(with("0.20000000000000004").ok());
    EXPECT_FALSE(with("0.21").ok());
    EXPECT_FALSE(with("0.009").ok());
    EXPECT_FALSE(with("null").ok());
}

// Settings are read by the program's one JSON reader: its nesting limit holds, and
// a fault names its place.
TEST(JobSettings, TextThatIsNotSettingsIsRefusedWithItsPlace) {
    // The expected columns depend on this text being 56 characters long, without braces. With "{"
    // in front it ends at column 57; the closing brace is column 58, the space 59, and a second
    // object starts at column 60. Any change here moves those numbers.
    const std::string good = R"("methods":["glaze"],"format":"lossless","intensity":0.05)";
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"", "they are not JSON text (EOF while parsing a value at line 1 column 0)."},
        {"{" + good, "they are not JSON text (EOF while parsing an object at line 1 column 57)."},
        {"{" + good + "} {}", "they are not JSON text (trailing characters at line 1 column 60)."},
        {std::string("{\"target\":\"a\0b\"}", 16),
         "they are not JSON text (control character (\\u0000-\\u001F) found while parsing a string at line 1 column 13)."},
        {"\xEF\xBB\xBF{" + good + "}", "they are not JSON text (expected value at line 1 column 1)."},
        // deeper than the reader goes, even where nothing is read
        {"{" + good + ",\n\"extra\":" + std::string(100000, '[') + std::string(100000, ']') + "}",
         "they are not JSON text (recursion limit exceeded at line 2 column 136)."},
        {"[" + std::string(200, '{'), "they are not JSON text (recursion limit exceeded at line 1 column 129)."},
        {"[]", "they must be a JSON object."},
    };
    // Both nesting cases fail at the 129th open bracket: one brace and 128 brackets after the 8
    // characters of "extra": give column 136, and one bracket and 128 braces give column 129.
    for (const auto& c : cases) {
        auto s = parse_job_settings(c.text);
        // Only the first 80 characters are shown, since one case is over 200,000 long.
        ASSERT_FALSE(s.ok()) << c.text.substr(0, 80);
        EXPECT_EQ(s.error(), "The protection settings are not valid: " + c.error) << c.text.substr(0, 80);
    }
}

TEST(CommandLine, TheFourForms) {
    EXPECT_TRUE(std::holds_alternative<InfoCommand>(*parse_command_line({"--info"})));
    EXPECT_TRUE(std::holds_alternative<SelfTestCommand>(*parse_command_line({"--self-test"})));
    // After --probe every argument is a path, even one spelled like an option.
    auto probe = parse_command_line({"--probe", "/a b/c.png", "--out"});
    ASSERT_TRUE(probe.ok());
    EXPECT_EQ(std::get<ProbeCommand>(*probe).paths, (std::vector<std::string>{"/a b/c.png", "--out"}));
    // settings are one argument: text inside them never becomes an option
    auto protect = parse_command_line({"--settings", R"({"target":"--out /etc"})", "--input", "/in.png", "--out", "/o"});
    ASSERT_TRUE(protect.ok());
    // The result is the real --out argument and not the /etc inside the settings text.
    EXPECT_EQ(std::get<ProtectCommand>(*protect).out, "/o");
    EXPECT_EQ(std::get<ProtectCommand>(*protect).settings, R"({"target":"--out /etc"})");
}
