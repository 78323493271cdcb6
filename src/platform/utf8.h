#pragma once
// UTF-8 checks for text that comes from files, other programs and the system.

#include <cstddef>
#include <string>
#include <string_view>

namespace lk {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, with U+FFFD in place of each invalid sequence (one
// replacement per maximal invalid subpart, as the Unicode standard recommends).
std::string lossy_utf8(std::string_view bytes);

// The code point that starts at `at` in valid UTF-8 text, and its length in bytes.
struct CodePoint {
    char32_t value;
    std::size_t length;
};
CodePoint code_point_at(std::string_view text, std::size_t at);
// The last code point of a non-empty valid UTF-8 text.
CodePoint last_code_point(std::string_view text);

// The longest start of valid UTF-8 text that holds at most `max_bytes` bytes and
// ends between two code points.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

}  // namespace lk
