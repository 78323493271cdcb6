#pragma once
// Finds where a JSON text breaks the grammar and words the fault the way the
// add-on files report it: a short description, " at line ", the line and
// " column ", the column (lines counted from 1, columns in bytes from 1).

#include <optional>
#include <string>
#include <string_view>

namespace larkspire {

// None when the whole text is exactly one JSON value with only spaces, tabs,
// line feeds and carriage returns around it. A byte-order mark is no white space.
std::optional<std::string> json_syntax_error(std::string_view text);

}  // namespace larkspire
