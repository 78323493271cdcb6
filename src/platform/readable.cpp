#include "platform/readable.h"

#include <poll.h>

#include <cerrno>

namespace lk {

bool wait_readable(int fd, int stop) {
    if (stop < 0) return true;
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
    for (;;) {
        const int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || fds[0].revents) return true;  // a failed poll: let the read report it
        if (fds[1].revents) return false;
    }
}

bool readable_now(int fd) {
    pollfd one = {fd, POLLIN, 0};
    while (::poll(&one, 1, 0) < 0)
        if (errno != EINTR) return false;
    return one.revents != 0;
}

}  // namespace lk
