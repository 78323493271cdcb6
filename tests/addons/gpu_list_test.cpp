// Turning nvidia-smi's CSV output into card records.

#include "addons/gpu_list.h"

#include <gtest/gtest.h>
#include "platform/json.h"

using larkspire::parse_gpu_line;
using larkspire::parse_gpu_list;
using lk::Json;

namespace {

// Builds the expected record for one card. Memory and computeCap may be null: memory when the
// field is no acceptable number, computeCap when the query had three fields.
Json record(Json name, Json memory, Json driver, Json cap) {
    return Json{{"name", name}, {"memoryMb", memory}, {"driver", driver}, {"computeCap", cap}};
}

}  // namespace

// Splits at the last n-1 commas, so that a card name may contain commas itself. With n = 4,
// "Example Card, Rev. B, 4096, 537.13, 8.6" keeps "Example Card, Rev. B" as its name. With n = 3,
// the four-field line "Example Card, 4096, 537.13, 8.6" shifts: the name becomes "Example Card,
// 4096", and "537.13" is no whole number, so memory is null. Too few commas or a blank name give
// no record, while the other fields may be empty.
TEST(GpuLine, FieldsFromTheRight) {
    const struct {
        std::size_t n;
        // Literals such as "\xC2\xA0" "Card" are split on purpose: a hex escape takes in as many
        // hex digits as follow, and the C and a of "Card" are hex digits too.
        std::string line;
        std::optional<Json> expected;
    } cases[] = {
        {4, "Example Card, 8192, 551.86, 8.6", record("Example Card", 8192, "551.86", "8.6")},
        {3, "Example Card, 2048, 472.12", record("Example Card", 2048, "472.12", nullptr)},
        {4, "Example Card, Rev. B, 4096, 537.13, 8.6", record("Example Card, Rev. B", 4096, "537.13", "8.6")},
        {3, "Example Card, 4096, 537.13, 8.6", record("Example Card, 4096", nullptr, "8.6", nullptr)},
        {4, "Example Card, 4096, 537.13", std::nullopt},
        {4, ", 4096, 537.13, 8.6", std::nullopt},
        {4, "   , 4096, 537.13, 8.6", std::nullopt},
        {4, "Example Card, [N/A], 537.13, [N/A]", record("Example Card", nullptr, "537.13", "[N/A]")},
        {4, "Example Card, 4096, , 8.6", record("Example Card", 4096, "", "8.6")},
        {4, "Example Card, 4096, 537.13,", record("Example Card", 4096, "537.13", "")},
        {4, "Ex  ample ,Card , 1, 2, 3", record("Ex  ample ,Card", 1, "2", "3")},
        {4, "", std::nullopt},
        {4, "   ", std::nullopt},
        // White space is Unicode's: NBSP and the ideographic space go, ZWSP and BOM stay.
        {4, "\xC2\xA0" "Card\xE3\x80\x80,\xC2\xA0" "1\xE2\x80\x83, 2 ,3\xE2\x80\xA8",
         record("Card", 1, "2", "3")},
        {4, "\xE2\x80\x8B" "Card, 1, 2\xEF\xBB\xBF, 3", record("\xE2\x80\x8B" "Card", 1, "2\xEF\xBB\xBF", "3")},
        {4, "Caf\xEF\xBF\xBD, 1, 2, 3", record("Caf\xEF\xBF\xBD", 1, "2", "3")},
        {3, "\x1F" "Card, 1, 2", record("\x1F" "Card", 1, "2", nullptr)},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_gpu_line(c.line, c.n), c.expected) << c.line;
}

// Accepts an optional single plus sign followed by ASCII digits, up to the largest unsigned 64-bit
// value, 18446744073709551615; one more gives null. Leading zeros do not count towards overflow,
// so the long row ending in 12 is simply 12.
TEST(GpuLine, MemoryNumberRule) {
    const struct {
        const char* field;
        Json expected;
    } cases[] = {
        {"+4096", 4096},
        {"04096", 4096},
        {"4096", 4096},
        {"0", 0},
        {"0000000000000000000000000000000000000000012", 12},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", nullptr},
        {"99999999999999999999", nullptr},
        {"4096.0", nullptr},
        {"-4096", nullptr},
        {"++4096", nullptr},
        {"4 096", nullptr},
        {"4096 MiB", nullptr},
        {"+", nullptr},
        {"-", nullptr},
        {"", nullptr},
        {"1e3", nullptr},
        {"\xD9\xA4", nullptr},  // an Arabic-Indic digit
    };
    for (const auto& c : cases) {
        auto r = parse_gpu_line(std::string("Card, ") + c.field + ", 1.0, 8.6", 4);
        // A bad memory field must not cost the whole card: the record has to exist even where its
        // memoryMb is null.
        ASSERT_TRUE(r.has_value()) << c.field;
        EXPECT_EQ((*r)["memoryMb"], c.expected) << c.field;
    }
}

// Splits the output at line feeds alone. In CRLF text the carriage return is left at the end of
// the last field and trimmed there as white space. A lone carriage return splits nothing: "A, 1,
// 2, 3\rB, 4, 5, 6" is one line, and cutting at its last three commas makes "A, 1, 2, 3\rB" the
// name. Blank lines add no record, and repeated lines are kept, since two equal cards may be
// fitted.
TEST(GpuList, LinesEndOnlyAtLineFeeds) {
    const struct {
        const char* what;
        std::string text;
        std::vector<std::string> names;
    } cases[] = {
        {"CRLF with empty and blank lines", "A, 1, 2, 3\r\n\r\n   \r\nB, 4, 5, 6\r\n", {"A", "B"}},
        {"last line without a line feed", "A, 1, 2, 3\nB, 4, 5, 6", {"A", "B"}},
        {"empty", "", {}},
        {"only a line feed", "\n", {}},
        {"a lone carriage return joins lines", "A, 1, 2, 3\rB, 4, 5, 6\n", {"A, 1, 2, 3\rB"}},
        {"U+2028 does not end a line", "A, 1, 2, 3\xE2\x80\xA8" "B, 4, 5, 6", {"A, 1, 2, 3\xE2\x80\xA8" "B"}},
        {"equal lines stay", "A, 1, 2, 3\nA, 1, 2, 3\n", {"A", "A"}},
    };
    for (const auto& c : cases) {
        Json list = parse_gpu_list(c.text, 4);
        ASSERT_TRUE(list.is_array()) << c.what;
        std::vector<std::string> names;
        for (const auto& r : list) names.push_back(r["name"]);
        EXPECT_EQ(names, c.names) << c.what;
    }
}

TEST(GpuList, RecordTextListsMembersByKey) {
    // Compares the serialized text, because comparing JSON values would not show the order of
    // members: they come out sorted by key, computeCap first and name last.
    Json list = parse_gpu_list("Card, 8192, 551.86, 8.6\n", 4);
    EXPECT_EQ(list.dump(), R"([{"computeCap":"8.6","driver":"551.86","memoryMb":8192,"name":"Card"}])");
}
