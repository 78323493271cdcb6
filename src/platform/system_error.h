#pragma once
// Text of an operating-system error: the C library's message, " (os error N)".

#include <string>
#include <system_error>

namespace lk {

std::string os_error_text(int errnum);
std::string os_error_text(const std::error_code& ec);
// The text of the current errno.
std::string last_os_error_text();

}  // namespace lk
