#include "media/input_file.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/system_error.h"

namespace lke {

lk::Result<InputFile> InputFile::open(const std::filesystem::path& path) {
    // without waiting: a FIFO would hold the open until something writes to it
    lk::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT || errno == ENOTDIR) return lk::err("The file was not found.");
        return lk::err("The file could not be opened: " + lk::last_os_error_text());
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return lk::err("The file could not be opened: " + lk::last_os_error_text());
    if (S_ISDIR(st.st_mode)) return lk::err("This is a folder, not a file.");
    if (!S_ISREG(st.st_mode)) return lk::err("This is not a regular file.");
    if (st.st_size == 0) return lk::err("The file is empty.");
    InputFile input;
    input.path_ = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd.get());
    // the name leads to what was opened wherever /proc is there
    struct stat named;
    if (::stat(input.path_.c_str(), &named) != 0 || named.st_dev != st.st_dev || named.st_ino != st.st_ino)
        return lk::err("The file could not be opened: the system does not show its open files in /proc.");
    input.fd_ = std::move(fd);
    input.name_ = path;
    return input;
}

}  // namespace lke
