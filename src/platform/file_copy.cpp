/*
 * Opens a source file only if it is regular, and copies from such an open descriptor rather than
 * from a path, so a file swapped in under the name later is not the one copied. The copy lets the
 * kernel move the bytes and falls back to a buffer where that is not supported.
 */
#include "platform/file_copy.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fd_io.h"
#include "platform/system_error.h"

namespace lk {

Result<UniqueFd> open_regular_file(const std::filesystem::path& path, const std::string& not_regular) {
    // O_NONBLOCK lets the open of a FIFO return at once, leaving the fstat check below to refuse
    // it.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return err(errno == ELOOP || errno == ENXIO ? not_regular : last_os_error_text());
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return err(last_os_error_text());
    if (!S_ISREG(st.st_mode)) return err(not_regular);
    return fd;
}

Status copy_file_contents(int from, const std::filesystem::path& to) {
    UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!out) return err(last_os_error_text());
    off_t offset = 0;
    bool plain = false;  // sendfile refused: read and write instead
    char buffer[1 << 16];
    for (;;) {
        ssize_t n;
        if (!plain) {
            // With an explicit offset the position of `from` stays put, and the pread fallback
            // carries on at the same byte.
            n = ::sendfile(out.get(), from, &offset, 1 << 30);
            if (n < 0 && (errno == EINVAL || errno == ENOSYS)) {
                plain = true;
                continue;
            }
        } else {
            n = ::pread(from, buffer, sizeof buffer, offset);
            if (n > 0 && !write_all(out.get(), buffer, static_cast<std::size_t>(n))) return err(last_os_error_text());
            if (n > 0) offset += n;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return err(last_os_error_text());
        if (n == 0) break;
    }
    // A file system may report a failed write only when the file is closed.
    if (::close(out.release()) != 0) return err(last_os_error_text());
    return success();
}

}  // namespace lk
