#pragma once

#include <cstdint>
#include <string>

namespace lk {

// "exit code: " and the code in decimal; in lower-case hexadecimal after "0x"
// when its highest bit is set.
std::string exit_status_text(std::uint32_t code);

}  // namespace lk
