// Reading JSON from outside: one value, its fault located by line and column,
// nesting limited, and nothing the library would quietly skip or cut short.

#include "platform/json_reader.h"

#include <gtest/gtest.h>
#include "platform/json.h"

using lk::Json;
using lk::read_json;

TEST(JsonReader, ReadsOneValueWithWhiteSpaceAround) {
    const struct {
        std::string text;
        Json expected;
    } cases[] = {
        {"{\"a\": [1, 2.5, \"x\", true, null]}", Json{{"a", {1, 2.5, "x", true, nullptr}}}},
        {" \t\r\n[]\r\n", Json::array()},
        {"\"\\u00e9\\ud83d\\ude00\"", Json("\xC3\xA9\xF0\x9F\x98\x80")},
        {std::string(128, '[') + std::string(128, ']'), Json::parse(std::string(128, '[') + std::string(128, ']'))},
    };
    for (const auto& c : cases) {
        auto value = read_json(c.text);
        // Stops the test here on a failure, because the comparison below needs a value to look at.
        ASSERT_TRUE(value.ok()) << c.text << ": " << value.error();
        EXPECT_EQ(*value, c.expected) << c.text;
    }
}

// Lines count from 1, and the column starts again after a line feed. An unexpected byte is named
// by its own column: in [1 2] the 2 stands at 4. When the text ends too early, the column is the
// length of its last line, so [1, gives 3 and an empty text gives 0. A number out of range is
// placed at its last digit, column 6 in [1e400].
TEST(JsonReader, EveryFaultHasItsPlace) {
    // Objects use up nesting levels as arrays do, but brackets inside a string do not. In the last
    // row, eight bytes and one open array come first, so the 128th bracket after them opens level
    // 129, at column 8 + 128 = 136.
    const struct {
        // Held as std::string with an explicit length where a NUL occurs; built from a plain
        // literal, the text would end at the NUL and that fault would vanish.
        std::string text;
        const char* expected;
    } cases[] = {
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"  \n ", "EOF while parsing a value at line 2 column 1"},
        {"{} {}", "trailing characters at line 1 column 4"},
        {"{}\n[1]", "trailing characters at line 2 column 1"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"{\"a\": 1,\n  \"b\": x}", "expected value at line 2 column 8"},
        {"x", "expected value at line 1 column 1"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 2}", "expected `,` or `}` at line 1 column 8"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"[\"abc", "EOF while parsing a string at line 1 column 5"},
        {"[tru]", "expected ident at line 1 column 5"},
        {"[-]", "invalid number at line 1 column 3"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        // a number the reader cannot hold is a fault with its place too
        {"[1e400]", "number out of range at line 1 column 6"},
        {"{\n  \"a\": -1e999\n}", "number out of range at line 2 column 13"},
        // a NUL byte is a fault where it stands, not the end of the text
        {std::string("{\"a\":1}\0junk", 12), "trailing characters at line 1 column 8"},
        {std::string("{\"a\":\"x\0\"}", 10), "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
        {std::string("[\0]", 3), "expected value at line 1 column 2"},
        {std::string("[x\0]", 4), "expected value at line 1 column 2"},
        // nesting: the first level beyond the limit is named
        {std::string(129, '['), "recursion limit exceeded at line 1 column 129"},
        {"{\"a\":\n" + std::string(200000, '['), "recursion limit exceeded at line 2 column 128"},
        {"[\"[[[[\"," + std::string(128, '[') + std::string(129, ']'), "recursion limit exceeded at line 1 column 136"},
    };
    for (const auto& c : cases) {
        auto value = read_json(c.text);
        ASSERT_FALSE(value.ok()) << c.text;
        EXPECT_EQ(value.error(), c.expected) << c.text;
    }
}
