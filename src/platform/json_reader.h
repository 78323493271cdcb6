#pragma once
// The one way JSON text from outside is read: files of the add-on folder, the
// event lines of children, the page's calls, and in the engine program its
// settings and the media prober's answers. The JSON library parses; this adds
// what it leaves out: a nesting limit (every later copy or write of the value
// recurses once per level), no NUL byte (the library would stop there), no
// byte-order mark (the library would skip it), and the fault's place as line and
// column.

#include <cstddef>
#include <string_view>

#include "platform/json_fwd.h"
#include "platform/result.h"

namespace lk {

// Arrays and objects nested deeper than this are refused before anything is built.
inline constexpr std::size_t json_depth_limit = 128;

// Exactly one JSON value in UTF-8 with only spaces, tabs, line feeds and carriage
// returns around it. The error is a short description, " at line ", the line and
// " column ", the column (lines from 1; columns in bytes from 1, the last byte
// read; 0 for an empty text). Descriptions include "expected value", "trailing
// characters", "EOF while parsing a value" and "recursion limit exceeded".
Result<Json> read_json(std::string_view text);

}  // namespace lk
