/*
 * Wraps raw descriptor calls so that callers need not deal with short transfers or interrupting
 * signals. The read and write loops advance by what each call moved and retry on EINTR.
 */
#include "platform/fd_io.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/system_error.h"

namespace lk {

Result<std::pair<UniqueFd, UniqueFd>> make_pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return err(last_os_error_text());
    return std::pair{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// The result is ignored: when the system refuses 1 MiB, the pipe keeps its size and still works.
void enlarge_pipe(int fd) { fcntl(fd, F_SETPIPE_SZ, 1 << 20); }

long read_full(int fd, void* data, std::size_t n) {
    auto* p = static_cast<char*>(data);
    std::size_t got = 0;
    while (got < n) {
        ssize_t r = ::read(fd, p + got, n - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            // The count of bytes already read is lost here, though they have been consumed from
            // the descriptor.
            return -1;
        }
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    return static_cast<long>(got);
}

bool write_all(int fd, const void* data, std::size_t n) {
    const auto* p = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

Result<std::string> read_head(const std::filesystem::path& path, std::size_t n) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return err(last_os_error_text());
    std::string head(n, '\0');
    long got = read_full(fd.get(), head.data(), n);
    if (got < 0) return err(last_os_error_text());
    // Cuts off the unread zero bytes: asking for 16 bytes of a 5-byte file gives a string of 5.
    head.resize(static_cast<std::size_t>(got));
    return head;
}

}  // namespace lk
