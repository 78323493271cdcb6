/*
 * Words an exit code for messages: 3 gives "exit code: 3", 0x80000001 gives "exit code:
 * 0x80000001".
 */
#include "platform/exit_status.h"

#include <cstdio>

namespace lk {

std::string exit_status_text(std::uint32_t code) {
    char digits[16];
    if (code & 0x80000000u) std::snprintf(digits, sizeof digits, "0x%x", code);
    else std::snprintf(digits, sizeof digits, "%u", code);
    return std::string("exit code: ") + digits;
}

}  // namespace lk
