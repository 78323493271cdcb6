#pragma once
// Splits a stream into lines as it arrives.

#include <functional>
#include <string_view>

#include "platform/unique_fd.h"

namespace lk {

// Reads `in` to its end (or to a read error) through an 8,192-byte buffer and
// hands each line to `line` as soon as it is complete, without its line feed (a
// carriage return before it stays). Lines may be longer than the buffer. A last
// piece without a line feed counts as a line. Closes `in` afterwards.
void read_lines(UniqueFd in, const std::function<void(std::string_view)>& line);

}  // namespace lk
