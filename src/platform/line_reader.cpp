#include "platform/line_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace lk {

void read_lines(UniqueFd in, const std::function<void(std::string_view)>& line) {
    char buffer[8192];
    std::string pending;  // the start of a line that spans reads
    for (;;) {
        ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const char* p = buffer;
        const char* end = buffer + n;
        while (p < end) {
            const char* nl = static_cast<const char*>(std::memchr(p, '\n', end - p));
            if (!nl) {
                pending.append(p, end);
                break;
            }
            if (pending.empty()) {
                line(std::string_view(p, nl - p));
            } else {
                pending.append(p, nl);
                line(pending);
                pending.clear();
            }
            p = nl + 1;
        }
    }
    if (!pending.empty()) line(pending);
}

}  // namespace lk
