/*
 * Checks a text against the JSON grammar in one pass, builds no values and stops at the first
 * fault. The main loop alternates between a place where a value is due and one where a value has
 * just ended, with the open containers on a stack of its own, so deep nesting does not use up the
 * call stack. The parsing helpers share one cursor, move it past what they accept, and return
 * nothing on success or the finished fault text, which is handed up unchanged. Line and column are
 * counted only once a fault is found.
 */
#include "addons/json_syntax.h"

#include <vector>

namespace larkspire {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Keeps a view of the text, which must outlive it, and serves for one run, as the cursor is not
// set back.
class Checker {
public:
    explicit Checker(std::string_view text) : s_(text) {}

    // For `[1,{"a":2}]` the outer loop pushes the array and reads 1; the comma leads back to it,
    // where the object is pushed and its key read before the value 2. Then `}` and `]` each pop
    // one container in the inner loop, and the empty stack at the end of the text means success.
    std::optional<std::string> run() {
        enum class In { array, object };
        std::vector<In> open;
        for (;;) {
            // A value is due.
            skip_space();
            if (at_end()) return fault_at_peek("EOF while parsing a value");
            const char c = s_[i_];
            if (c == '[' || c == '{') {
                ++i_;
                skip_space();
                if (c == '[') {
                    if (at_end()) return fault_at_peek("EOF while parsing a list");
                    // An empty container is never pushed: its closing bracket is taken at once and
                    // it counts as a value that has ended.
                    if (s_[i_] != ']') {
                        open.push_back(In::array);
                        continue;
                    }
                    ++i_;
                } else {
                    if (at_end()) return fault_at_peek("EOF while parsing an object");
                    if (s_[i_] != '}') {
                        open.push_back(In::object);
                        if (auto f = key()) return f;
                        continue;
                    }
                    ++i_;
                }
            } else if (auto f = scalar()) {
                return f;
            }
            // A value has ended: close containers or go on to the next member.
            for (;;) {
                skip_space();
                if (open.empty()) {
                    if (!at_end()) return fault_at_peek("trailing characters");
                    return std::nullopt;
                }
                const bool array = open.back() == In::array;
                if (at_end()) return fault_at_peek(array ? "EOF while parsing a list" : "EOF while parsing an object");
                const char next = s_[i_];
                if (next == (array ? ']' : '}')) {
                    ++i_;
                    open.pop_back();
                    // The closed container is itself a value that has ended, so the same loop
                    // looks at what follows it, as in `]]`.
                    continue;
                }
                if (next != ',') return fault_at_peek(array ? "expected `,` or `]`" : "expected `,` or `}`");
                ++i_;
                skip_space();
                // Checked here, since otherwise `]` would be reported as "expected value" and `}`
                // as a key that is no string. A text that ends after the comma is left to the next
                // read, which words it as an EOF.
                if (!at_end() && s_[i_] == (array ? ']' : '}')) return fault_at_peek("trailing comma");
                if (!array)
                    if (auto f = key()) return f;
                break;
            }
        }
    }

private:
    bool at_end() const { return i_ >= s_.size(); }

    void skip_space() {
        while (!at_end() && is_space(s_[i_])) ++i_;
    }

    // "<what> at line L column C" for the byte at index `pos` - 1 (the column of
    // the end of the text when `pos` lies past it).
    std::string fault_at(const char* what, std::size_t pos) const {
        if (pos > s_.size()) pos = s_.size();
        std::size_t line_start = 0, line = 1;
        for (std::size_t k = 0; k < pos; ++k)
            if (s_[k] == '\n') line_start = k + 1;
        for (std::size_t k = 0; k < line_start; ++k)
            if (s_[k] == '\n') ++line;
        return std::string(what) + " at line " + std::to_string(line) + " column " +
               std::to_string(pos - line_start);
    }
    // At the byte about to be read.
    std::string fault_at_peek(const char* what) const { return fault_at(what, i_ + 1); }

    // An object member's key and its colon; the member's value follows.
    std::optional<std::string> key() {
        skip_space();
        if (at_end()) return fault_at_peek("EOF while parsing an object");
        if (s_[i_] != '"') return fault_at_peek("key must be a string");
        if (auto f = string()) return f;
        skip_space();
        if (at_end()) return fault_at_peek("EOF while parsing an object");
        if (s_[i_] != ':') return fault_at_peek("expected `:`");
        ++i_;
        return std::nullopt;
    }

    // Needs a byte at the cursor. It picks the reader by that byte without consuming it, so word()
    // matches the first letter again.
    std::optional<std::string> scalar() {
        const char c = s_[i_];
        if (c == '"') return string();
        if (c == '-' || is_digit(c)) return number();
        if (c == 't') return word("true");
        if (c == 'f') return word("false");
        if (c == 'n') return word("null");
        return fault_at_peek("expected value");
    }

    // "nul" ends as an EOF and "nulx" as "expected ident", while "nullx" passes here and leaves
    // the x for run() to refuse.
    std::optional<std::string> word(std::string_view w) {
        for (char expected : w) {
            if (at_end()) return fault_at_peek("EOF while parsing a value");
            if (s_[i_] != expected) return fault_at_peek("expected ident");
            ++i_;
        }
        return std::nullopt;
    }

    std::optional<std::string> digits() {
        if (at_end()) return fault_at_peek("EOF while parsing a value");
        if (!is_digit(s_[i_])) return fault_at_peek("invalid number");
        while (!at_end() && is_digit(s_[i_])) ++i_;
        return std::nullopt;
    }

    // Stops at the first byte that cannot continue the number and leaves it to run(). A leading 0
    // must stand alone, so "01" is refused but "0.5" and "-0" pass; "1." fails because digits()
    // wants at least one digit.
    std::optional<std::string> number() {
        if (s_[i_] == '-') ++i_;
        if (at_end()) return fault_at_peek("EOF while parsing a value");
        if (s_[i_] == '0') {
            ++i_;
            if (!at_end() && is_digit(s_[i_])) return fault_at_peek("invalid number");
        } else if (auto f = digits()) {
            return f;
        }
        if (!at_end() && s_[i_] == '.') {
            ++i_;
            if (auto f = digits()) return f;
        }
        if (!at_end() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            ++i_;
            if (!at_end() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
            if (auto f = digits()) return f;
        }
        return std::nullopt;
    }

    // Four hex digits after "\u"; their value.
    std::optional<std::string> hex4(unsigned& value) {
        value = 0;
        for (int k = 0; k < 4; ++k) {
            if (at_end()) return fault_at_peek("EOF while parsing a string");
            const char c = s_[i_];
            if (!is_hex(c)) return fault_at_peek("invalid escape");
            // Setting bit 0x20 turns an upper-case letter into lower case, so F and f both give
            // 15; "00e9" adds up to 233.
            value = value * 16 + (is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
            ++i_;
        }
        return std::nullopt;
    }

    std::optional<std::string> string() {
        ++i_;  // the opening quote
        for (;;) {
            if (at_end()) return fault_at_peek("EOF while parsing a string");
            // Unsigned, because the bytes of non-ASCII characters can be negative as `char` and
            // would then pass for control characters below.
            const unsigned char c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') {
                ++i_;
                return std::nullopt;
            }
            if (c < 0x20) return fault_at_peek("control character (\\u0000-\\u001F) found while parsing a string");
            ++i_;
            if (c != '\\') continue;
            if (at_end()) return fault_at_peek("EOF while parsing a string");
            const char e = s_[i_];
            if (e != 'u') {
                if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos)
                    return fault_at_peek("invalid escape");
                ++i_;
                continue;
            }
            ++i_;
            unsigned unit;
            if (auto f = hex4(unit)) return f;
            // The cursor is already past the last hex digit, so fault_at with `i_` itself reports
            // that digit; fault_at_peek would report the byte after it.
            if (unit >= 0xDC00 && unit <= 0xDFFF) return fault_at("lone trailing surrogate in hex escape", i_);
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                // A leading surrogate must be followed at once by an escaped trailing one.
                if (s_.substr(i_, 2) != "\\u") return fault_at("lone leading surrogate in hex escape", i_);
                i_ += 2;
                unsigned second;
                if (auto f = hex4(second)) return f;
                if (second < 0xDC00 || second > 0xDFFF) return fault_at("lone leading surrogate in hex escape", i_);
            }
        }
    }

    std::string_view s_;
    // Index of the next unread byte; it never exceeds the size of the text, which the `substr`
    // call in string() relies on.
    std::size_t i_ = 0;
};

}  // namespace

std::optional<std::string> json_syntax_error(std::string_view text) { return Checker(text).run(); }

}  // namespace larkspire
