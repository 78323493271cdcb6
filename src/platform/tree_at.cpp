#include "platform/tree_at.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace lk {

namespace {

// unlinkat, and once more after making the folder writable: a read-only folder
// inside a tree that goes anyway must not stop the removal.
int unlink_entry(int dir, const char* name, int flags) {
    if (::unlinkat(dir, name, flags) == 0) return 0;
    if (errno != EACCES && errno != EPERM) return errno;
    const int first = errno;
    struct stat st;
    if (::fstat(dir, &st) != 0 || (st.st_mode & S_IRWXU) == S_IRWXU) return first;
    if (::fchmod(dir, (st.st_mode & 07777) | S_IRWXU) != 0) return first;
    return ::unlinkat(dir, name, flags) == 0 ? 0 : errno;
}

}  // namespace

int folder_entries(int dir, std::vector<std::string>& names) {
    UniqueFd listing_fd(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
    if (!listing_fd) return errno;
    DIR* listing = ::fdopendir(listing_fd.get());
    if (!listing) return errno;
    listing_fd.release();  // the listing owns it now
    ::rewinddir(listing);  // the copy shares the position of `dir`, which may have been listed before
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (!entry) break;
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    const int read_error = errno;
    ::closedir(listing);
    return read_error;
}

int empty_folder(int dir, std::string_view keep) {
    std::vector<std::string> names;
    if (const int error = folder_entries(dir, names)) return error;
    for (const auto& name : names) {
        if (name == keep) continue;
        struct stat st;
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            return errno;
        }
        const int error = S_ISDIR(st.st_mode) ? remove_tree_at(dir, name.c_str()) : unlink_entry(dir, name.c_str(), 0);
        if (error && error != ENOENT) return error;
    }
    return 0;
}

int remove_tree_at(int parent, const char* name) {
    UniqueFd dir(::openat(parent, name, folder_flags));
    if (!dir && errno == EACCES) {
        // AT_SYMLINK_NOFOLLOW makes this fail rather than touch a link's target.
        if (::fchmodat(parent, name, S_IRWXU, AT_SYMLINK_NOFOLLOW) == 0) dir.reset(::openat(parent, name, folder_flags));
        else errno = EACCES;
    }
    if (!dir) return errno;
    if (const int error = empty_folder(dir.get())) return error;
    return unlink_entry(parent, name, AT_REMOVEDIR);
}

}  // namespace lk
