#include "platform/readable.h"

#include <poll.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace lk {

bool wait_readable(int fd, int stop) {
    if (stop < 0) return true;
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
    for (;;) {
        const int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return true;  // a failed poll: let the read report it
        // The stop first: a writer faster than its reader keeps the stream
        // readable for ever, and the stop must still be heard.
        if (fds[1].revents) return false;
        if (fds[0].revents) return true;
    }
}

std::size_t bytes_waiting(int fd) {
    int count = 0;
    return ::ioctl(fd, FIONREAD, &count) == 0 && count > 0 ? static_cast<std::size_t>(count) : 0;
}

}  // namespace lk
