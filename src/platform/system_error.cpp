/*
 * Gives system errors one form, the message followed by its number: ENOENT becomes "No such file
 * or directory (os error 2)".
 */
#include "platform/system_error.h"

#include <cerrno>
#include <cstring>

namespace lk {

std::string os_error_text(int errnum) {
    char buf[256];
    // GNU strerror_r may return a static string instead of filling buf.
    const char* msg = strerror_r(errnum, buf, sizeof buf);
    std::string text = msg ? msg : "Unknown error";
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' ||
                             text.back() == '\t'))
        text.pop_back();
    return text + " (os error " + std::to_string(errnum) + ")";
}

std::string os_error_text(const std::error_code& ec) {
    // Both categories carry errno values here; another category's number would mislead, so only
    // its message is used.
    if (ec.category() == std::system_category() || ec.category() == std::generic_category())
        return os_error_text(ec.value());
    return ec.message();
}

// Call it right after the failure, before anything else changes errno.
std::string last_os_error_text() { return os_error_text(errno); }

}  // namespace lk
