#pragma once
// Turning the CSV output of an nvidia-smi query into graphics-card records
// (`GpuRecord`: computeCap, driver, memoryMb, name).

#include <cstddef>
#include <optional>
#include <string_view>

#include "platform/json_fwd.h"

namespace larkspire {

// One record per accepted line, in order. `text` is UTF-8; `fields` is the
// number of fields the query asked for (4 with the compute capability, else 3).
lk::Json parse_gpu_list(std::string_view text, std::size_t fields);

// One line without its line end; none when it has fewer fields or no name.
std::optional<lk::Json> parse_gpu_line(std::string_view line, std::size_t fields);

// The line trimmed of Unicode white space (the White_Space property) at both ends.
std::string_view trim_white_space(std::string_view text);

}  // namespace larkspire
