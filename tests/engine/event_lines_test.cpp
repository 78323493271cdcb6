#include "engine/event_lines.h"

#include <gtest/gtest.h>
#include "platform/json.h"

using larkspire::Json;

TEST(EventLines, OnlyOneJsonObjectPerLineCounts) {
    struct Case {
        std::string line;
        bool object;
    } cases[] = {
        {R"({"event":"progress","progress":5})", true},
        {"{\"a\":1}\r", true},  // what is left of a CRLF line
        {" \t{\"a\":1} \t\r\n", true},
        {"{}", true},
        {"", false},
        {"   ", false},
        {"null", false},
        {"[1,2]", false},
        {"42", false},
        {"\"text\"", false},
        {"\xEF\xBB\xBF{\"a\":1}", false},  // byte-order mark
        {"{\"a\":1}{\"b\":2}", false},       // two values
        {"{\"a\":1} x", false},
        {"{\"a\":\"\xFF\"}", false},          // invalid UTF-8
        {"{\"a\":1", false},
        {"{\"a\":1} // note", false},
        {"not json at all", false},
        // a NUL byte ends no line early: what follows it still belongs to the line
        {std::string("{\"event\":\"done\",\"output\":\"protected.png\"}\0junk", 46), false},
        {std::string("{\"a\":\"x\0y\"}", 11), false},
        // nesting: up to the reader's limit, and one level more
        {"{\"a\":" + std::string(127, '[') + std::string(127, ']') + "}", true},
        {"{\"a\":" + std::string(128, '[') + std::string(128, ']') + "}", false},
        {"{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}", false},
    };
    for (const auto& c : cases) EXPECT_EQ(larkspire::parse_event_line(c.line).has_value(), c.object) << c.line;
}

TEST(EventLines, KindAndErrorText) {
    struct Case {
        Json line;
        bool is_error;
        std::string error;
    } cases[] = {
        {{{"event", "error"}, {"error", "disk full"}}, true, "disk full"},
        {{{"event", "error"}, {"error", ""}}, true, ""},
        {{{"event", "error"}, {"error", 5}}, true, "engine error"},
        {{{"event", "error"}}, true, "engine error"},
        {{{"event", "Error"}, {"error", "x"}}, false, "x"},
        {{{"event", 1}}, false, "engine error"},
        {{{"error", "x"}}, false, "x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(larkspire::event_is(c.line, "error"), c.is_error) << c.line;
        EXPECT_EQ(larkspire::error_text_of(c.line), c.error) << c.line;
    }
}
