/*
 * Checks the path of an engine line from text to typed event: the line parser accepts one JSON
 * object per line, and the contract's reader then accepts it only if its kind and fields fit.
 * Lines from the engine's own writers are sent down the whole path and must come back equal, with
 * each kind in the contract covered. Malformed lines may be stopped at either stage. The looser
 * helpers for kind and error text work on any object and fall back to a default text.
 */
#include "engine/event_lines.h"

#include <gtest/gtest.h>
#include "platform/json.h"

#include <set>
#include <string>
#include <vector>

#include "bridge/contract.h"
#include "bridge/engine_events.h"
#include "protocol/event_lines.h"

using larkspire::Json;

TEST(EventLines, OnlyOneJsonObjectPerLineCounts) {
    // Surrounding blanks and a carriage return are tolerated, but anything else beside the object
    // refuses the line. The explicit lengths matter for the NUL cases: without the 46, the string
    // would end after its 41-character object and be valid. For nesting, the outer object counts
    // as one level, so 127 arrays make 128 levels and pass, while 128 arrays make 129 and fail.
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
    // The kind is compared exactly, so "Error" is no error. The text is taken whatever the kind
    // is: an empty string is kept, while a missing or non-string member gives "engine error".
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

// The engine writes its lines with the contract's generated writer and the
// backend reads them with the generated reader: a line of every kind the
// contract lists goes through the engine's own text and the backend's line
// parser and comes back as it was written.
TEST(EventLines, EveryKindTheEngineWritesReadsBackAsWritten) {
    namespace ev = bridge::engine;
    const ev::Selftest selftest{false, {"glaze"}, {{"picture", true, std::nullopt}, {"sound", false, "too quiet"}}, "sound: too quiet"};
    // The expected values show what the writers change: 12.345 is rounded to 12.3 and 250 is
    // capped at 100. A null metric reads as an absent value, and the integer 3 as 3.0.
    struct Case {
        Json written;  // by the engine's writer
        ev::Event read;
    } cases[] = {
        {lke::info_line({"glaze", "mist"}), ev::Info{{"glaze", "mist"}}},
        {lke::info_line({}), ev::Info{{}}},
        {lke::progress_line(12.345, "Reading the picture"), ev::Progress{12.3, "Reading the picture"}},
        {lke::progress_line(250, ""), ev::Progress{100, ""}},
        {lke::done_line("protected.png", Json{{"psnr", 41.5}, {"ssim", nullptr}, {"linf", 3}}, {"w"}),
         ev::Done{"protected.png", {{"psnr", 41.5}, {"ssim", std::nullopt}, {"linf", 3.0}}, {"w"}}},
        {lke::done_line("protected.wav", Json::object(), {}), ev::Done{"protected.wav", {}, {}}},
        {lke::error_line("The file is damaged: \xC3\xA9"), ev::Error{"The file is damaged: \xC3\xA9"}},
        {selftest.write(), selftest},
        {ev::Selftest{true, {}, {}, std::nullopt}.write(), ev::Selftest{true, {}, {}, std::nullopt}},
    };
    std::set<std::string> kinds;
    for (const auto& c : cases) {
        // Going through compact text, rather than handing the object straight to the reader, puts
        // the line parser in the round trip too.
        auto line = larkspire::parse_event_line(lke::compact(c.written));
        ASSERT_TRUE(line) << c.written;
        auto read = ev::read_line(*line);
        ASSERT_TRUE(read) << c.written;
        EXPECT_EQ(*read, c.read) << c.written;
        // Writing the event again must give the same object, so the generated writer and the
        // engine's own functions have to agree.
        EXPECT_EQ(ev::write_line(*read), *line);
        kinds.insert(line->value("event", ""));
        // the contract's table of the kind's fields: each one written, no other
        std::size_t fields = 1;  // `event`
        for (const auto& kind : bridge::event_kinds) {
            if (kind.union_name != "EngineEvent" || kind.kind != line->value("event", "")) continue;
            for (int i = 0; i < kind.field_count; ++i) {
                const bool present = line->contains(std::string(kind.fields[i].key));
                // A required field has to be there; an optional one may be missing and then adds
                // nothing to the count.
                EXPECT_TRUE(present || kind.fields[i].optional) << kind.fields[i].key << " in " << *line;
                fields += present;
            }
        }
        // A member outside the table makes the object larger than the count. A progress line, for
        // example, has exactly three: event, progress and message.
        EXPECT_EQ(line->size(), fields) << *line;
    }
    std::set<std::string> listed;
    for (const auto& kind : bridge::event_kinds)
        if (kind.union_name == "EngineEvent") listed.insert(std::string(kind.kind));
    // Equality works both ways: a kind added to the contract without a case above fails here, and
    // so does a written kind the contract does not list.
    EXPECT_EQ(kinds, listed);
}

TEST(EventLines, LinesThatDoNotFitTheContractAreRefused) {
    const std::string valid = R"({"event":"progress","progress":12.5,"message":"Reading"})";
    // Each row breaks one rule, such as a wrong type, a missing field, a foreign element in a list
    // or an unknown kind. Optional does not mean nullable: a selftest line may leave its error
    // out, but an explicit null is refused, unlike a null metric.
    std::vector<std::string> cases = {
        R"({"event":"progress","progress":"12","message":"Reading"})",
        R"({"event":"progress","progress":12})",
        R"({"event":"progress","progress":null,"message":"Reading"})",
        R"({"event":"done","output":5,"metrics":{},"warnings":[]})",
        R"({"event":"done","output":"protected.png"})",
        R"({"event":"done","output":"protected.png","metrics":{"psnr":"41"},"warnings":[]})",
        R"({"event":"done","output":"protected.png","metrics":[],"warnings":[]})",
        R"({"event":"done","output":"protected.png","metrics":{},"warnings":[1]})",
        R"({"event":"error","error":5})",
        R"({"event":"error"})",
        R"({"event":"info","methods":"glaze"})",
        R"({"event":"info","methods":[null]})",
        R"({"event":"selftest","ok":true,"methods":[],"checks":[{"ok":true}]})",
        R"({"event":"selftest","ok":true,"methods":[],"checks":[],"error":null})",
        R"({"event":"selftest","ok":"yes","methods":[],"checks":[]})",
        R"({"event":"Progress","progress":1,"message":""})",
        R"({"event":"seen"})",
        R"({"event":7})",
        R"({"progress":12.5,"message":"Reading"})",
        // nesting beyond the JSON reader's limit
        R"({"event":"error","error":"x","extra":)" + std::string(100000, '[') + std::string(100000, ']') + "}",
    };
    // every piece of a valid line cut short
    for (std::size_t n = 0; n < valid.size(); ++n) cases.push_back(valid.substr(0, n));
    for (const auto& text : cases) {
        // Refusal by either stage is enough: cut or too deeply nested text fails in the parser, a
        // wrong field in the reader.
        auto line = larkspire::parse_event_line(text);
        // The message is limited to 200 characters because the nested row is over 200,000 long.
        EXPECT_FALSE(line && bridge::engine::read_line(*line)) << text.substr(0, 200);
    }
    // the whole line fits, extra members are let through, and a long text is kept whole
    EXPECT_TRUE(bridge::engine::read_line(*larkspire::parse_event_line(valid)));
    EXPECT_TRUE(bridge::engine::read_line(Json{{"event", "error"}, {"error", "x"}, {"extra", 1}}));
    // 4 << 20 is 4,194,304 characters, so a fixed line buffer or length limit below that would
    // show up as a refused or shortened text.
    const std::string long_text(4 << 20, 'x');
    auto long_line = bridge::engine::read_line(*larkspire::parse_event_line(lke::compact(lke::error_line(long_text))));
    ASSERT_TRUE(long_line);
    EXPECT_EQ(std::get<bridge::engine::Error>(*long_line).error, long_text);
}
