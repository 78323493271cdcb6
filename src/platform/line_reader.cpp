/*
 * Turns a descriptor's bytes into line callbacks on the calling thread, waiting for input until
 * the stream ends or `stop` cuts it short. From then on it reads without waiting, down a fixed
 * count of bytes.
 */
#include "platform/line_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/readable.h"

namespace lk {


void read_lines(UniqueFd in, const std::function<void(std::string_view)>& line, int stop,
                const std::function<void()>& before_stop) {
    char buffer[8192];
    std::string pending;  // the start of a line that spans reads
    bool stopping = false;
    std::size_t left = 0;  // once stopping: what the pipe held then, and no more
    for (;;) {
        if (stopping) {
            if (left == 0) break;
        } else if (!wait_readable(in.get(), stop)) {
            stopping = true;
            if (before_stop) before_stop();
            // Counted after before_stop returns, so bytes that arrive while it runs are still
            // read. With 10,000 waiting, the reads take at most 8,192 and then the rest.
            left = bytes_waiting(in.get());
            continue;
        }
        ssize_t n = ::read(in.get(), buffer, stopping ? std::min(left, sizeof buffer) : sizeof buffer);
        if (stopping && n > 0) left -= static_cast<std::size_t>(n);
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
                // The view points into `buffer`, which the next read overwrites, so the callback
                // must copy what it keeps.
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
