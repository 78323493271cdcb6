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
//
// When `stop` (a descriptor, -1 for none) becomes readable, `before_stop` runs
// once; then only what the pipe `in` holds at that moment is read, and reading
// ends without waiting for the stream's end (a writer that should have died, or
// that left its group, may hold it open and go on writing).
void read_lines(UniqueFd in, const std::function<void(std::string_view)>& line, int stop = -1,
                const std::function<void()>& before_stop = {});

}  // namespace lk
