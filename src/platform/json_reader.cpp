/*
 * Turns untrusted JSON text into a value, or into one error with a line and column. Text is
 * screened first for a byte-order mark, a NUL byte and excess nesting, so a depth fault wins over
 * a syntax fault that comes earlier in the text. The library then parses what lies before any NUL
 * through Builder, which keeps the fault it is told of as a byte index and a description.
 * Positions are worked out against the full text, which shares its indexes with the cut one.
 */
#include "platform/json_reader.h"

#include <algorithm>
#include <string>
#include "platform/json.h"

namespace lk {

namespace {

// "<description> at line L column C" for the byte at `index`; past the end, the
// last byte counts (none at all: column 0).
Error fault(std::string_view text, std::size_t index, std::string_view description) {
    std::size_t line = 1, column = 0;
    if (!text.empty()) {
        // A fault at the end of input has an index equal to the size: for "[1," index 3 becomes 2,
        // so the error names column 3.
        index = std::min(index, text.size() - 1);
        const std::string_view before = text.substr(0, index);
        line += static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
        const std::size_t line_start = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
        column = index - line_start + 1;
    }
    return err(std::string(description) + " at line " + std::to_string(line) + " column " +
                   std::to_string(column));
}

// Where the first array or object deeper than the limit opens; npos when none.
std::size_t too_deep(std::string_view text) {
    std::size_t depth = 0;
    bool in_string = false, escaped = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // The byte after a backslash is skipped whatever it is, so an escaped quote does not
            // end the string and brackets in strings are never counted.
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // Level 128 passes; the bracket that would open level 129 is reported.
            if (++depth > json_depth_limit) return i;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // Bracket kinds are not matched here, the parser does that. A stray closer at depth 0
            // is ignored, since the unsigned count would wrap.
            --depth;
        }
    }
    return std::string_view::npos;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Named because read_json compares a description with it.
constexpr std::string_view eof_in_string = "EOF while parsing a string";
constexpr std::string_view control_in_string = "control character (\\u0000-\\u001F) found while parsing a string";

// The library's fault in this reader's words.
std::string describe(std::string_view text, std::size_t index, const nlohmann::detail::exception& e) {
    const std::string_view what = e.what();
    const auto says = [&](std::string_view part) { return what.find(part) != std::string_view::npos; };
    const char at = index < text.size() ? text[index] : '\0';
    std::size_t before = index;
    while (before > 0 && is_space(text[before - 1])) --before;
    // Looks back over white space, so "[1, ]" is told as a trailing comma at the bracket.
    const bool after_comma = before > 0 && text[before - 1] == ',';

    if (e.id == 406) return "number out of range";
    // The tests run from narrow to broad: end of input before the plain array and object cases,
    // particular string faults before "invalid string", and "object key" before "object".
    // Reordering them changes the answers.
    if (says("unexpected end of input")) {
        if (says("while parsing array")) return "EOF while parsing a list";
        if (says("while parsing object")) return "EOF while parsing an object";
        return "EOF while parsing a value";
    }
    if (says("missing closing quote")) return std::string(eof_in_string);
    if (says("expected end of input")) return "trailing characters";
    if (says("invalid string: control character")) return std::string(control_in_string);
    if (says("ill-formed UTF-8")) return "invalid unicode code point";
    if (says("surrogate")) return "lone surrogate in hex escape";
    if (says("invalid string")) return "invalid escape";
    if (says("invalid number")) return "invalid number";
    // A letter before the fault means a literal had begun: "trux" fails at the x after "tru" and
    // gives "expected ident", while a lone "x" gives "expected value".
    if (says("invalid literal")) return index > 0 && is_letter(text[index - 1]) ? "expected ident" : "expected value";
    if (says("object separator")) return "expected `:`";
    if (says("while parsing object key")) return at == '}' ? "trailing comma" : "key must be a string";
    if (says("while parsing array")) return "expected `,` or `]`";
    if (says("while parsing object")) return "expected `,` or `}`";
    if ((at == ']' || at == '}') && after_comma) return "trailing comma";
    return "expected value";
}

// Builds the value as the library does and keeps its fault instead of throwing.
struct Builder : nlohmann::detail::json_sax_dom_parser<Json> {
    Builder(Json& value, std::string_view source) : json_sax_dom_parser(value, false), text(source) {}

    // sax_parse is a template over the handler's type, so this hides the base's function without
    // being virtual. Returning false stops the parse.
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
        // `position` counts the bytes read, the faulty one included.
        index = position > 0 ? position - 1 : 0;
        description = describe(text, index, e);
        return false;
    }

    std::string_view text;
    std::size_t index = 0;
    std::string description = "expected value";
};

}  // namespace

Result<Json> read_json(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") return fault(text, 0, "expected value");
    // The library takes a NUL byte for the end of the text.
    const std::size_t nul = text.find('\0');
    // Without a NUL, `nul` is npos and substr keeps the whole text.
    const std::string_view body = text.substr(0, nul);
    if (const std::size_t deep = too_deep(body); deep != std::string_view::npos)
        return fault(text, deep, "recursion limit exceeded");

    Json value;
    Builder builder(value, body);
    const bool parsed = Json::sax_parse(body.begin(), body.end(), &builder);
    if (nul == std::string_view::npos) {
        if (parsed) return value;
        return fault(text, builder.index, builder.description);
    }
    // A fault before the NUL stands as it is; one at the cut is only the parser running out of
    // input, and is reworded below as a fault of the NUL byte.
    if (!parsed && builder.index < nul) return fault(text, builder.index, builder.description);
    if (parsed) return fault(text, nul, "trailing characters");
    return fault(text, nul, builder.description == eof_in_string ? control_in_string : "expected value");
}

}  // namespace lk
