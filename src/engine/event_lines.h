#pragma once
// Event lines: the JSON objects, one per line of standard output, through which
// the engine and the installer report. Other lines are skipped without a word.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"
#include "platform/json_fwd.h"

namespace larkspire {

using lk::Json;

// The object a line holds: exactly one JSON value in UTF-8, white space around it
// allowed, and that value an object. A byte-order mark, a NUL byte or nesting
// deeper than the JSON reader's limit makes it no event line.
std::optional<Json> parse_event_line(std::string_view line);

// Reads the stream to its end and hands every object line to `handle`, in order,
// as soon as its line is complete. `stop` and `before_stop` as for lk::read_lines.
void read_event_lines(lk::UniqueFd out, const std::function<void(Json&&)>& handle, int stop = -1,
                      const std::function<void()>& before_stop = {});

// Whether the line's `event` member is the text `kind`.
bool event_is(const Json& line, std::string_view kind);

// An error line's message: its `error` member when that is a text (the empty
// text too), else "engine error".
std::string error_text_of(const Json& line);

}  // namespace larkspire
