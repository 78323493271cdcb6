#include "addons/tree_removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/unique_fd.h"

namespace larkspire {

namespace {

constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The folder that holds the last part, or the errno (ENOENT for a folder on the
// way that is missing, a link or no folder).
struct Parent {
    lk::UniqueFd fd;
    int error = 0;
};

Parent open_parent(const std::filesystem::path& root, const PathParts& parts) {
    Parent p;
    // The root itself is the trusted top: its own path may hold links.
    p.fd.reset(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!p.fd) {
        p.error = errno == ENOTDIR ? ENOENT : errno;
        return p;
    }
    for (std::size_t k = 0; k + 1 < parts.size(); ++k) {
        lk::UniqueFd next(::openat(p.fd.get(), parts[k].c_str(), folder_flags));
        if (!next) {
            p.error = (errno == ELOOP || errno == ENOTDIR) ? ENOENT : errno;
            return p;
        }
        p.fd = std::move(next);
    }
    return p;
}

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

int remove_tree_at(int parent, const char* name);

// Removes everything inside the open folder.
int empty_folder(int dir) {
    lk::UniqueFd listing_fd(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
    if (!listing_fd) return errno;
    DIR* listing = ::fdopendir(listing_fd.get());
    if (!listing) return errno;
    listing_fd.release();  // the listing owns it now
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (!entry) break;
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    const int read_error = errno;
    ::closedir(listing);
    if (read_error) return read_error;

    for (const auto& name : names) {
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

// Removes the folder `name` of `parent` with everything in it.
int remove_tree_at(int parent, const char* name) {
    lk::UniqueFd dir(::openat(parent, name, folder_flags));
    if (!dir && errno == EACCES) {
        // A folder without read or search permission: ours to remove all the same.
        // AT_SYMLINK_NOFOLLOW makes this fail rather than touch a link's target.
        if (::fchmodat(parent, name, S_IRWXU, AT_SYMLINK_NOFOLLOW) == 0) dir.reset(::openat(parent, name, folder_flags));
        else errno = EACCES;
    }
    if (!dir) return errno;
    if (const int error = empty_folder(dir.get())) return error;
    return unlink_entry(parent, name, AT_REMOVEDIR);
}

}  // namespace

EntryKind entry_kind(const std::filesystem::path& root, const PathParts& parts) {
    Parent parent = open_parent(root, parts);
    if (parent.error) return EntryKind::missing;
    struct stat st;
    if (::fstatat(parent.fd.get(), parts.back().c_str(), &st, 0) != 0) return EntryKind::missing;
    return S_ISDIR(st.st_mode) ? EntryKind::folder : EntryKind::other;
}

int remove_folder(const std::filesystem::path& root, const PathParts& parts) {
    Parent parent = open_parent(root, parts);
    if (parent.error) return parent.error;
    const char* name = parts.back().c_str();
    struct stat st;
    if (::fstatat(parent.fd.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (S_ISLNK(st.st_mode)) return ::unlinkat(parent.fd.get(), name, 0) == 0 ? 0 : errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    return remove_tree_at(parent.fd.get(), name);
}

int remove_file(const std::filesystem::path& root, const PathParts& parts) {
    Parent parent = open_parent(root, parts);
    if (parent.error) return parent.error;
    return ::unlinkat(parent.fd.get(), parts.back().c_str(), 0) == 0 ? 0 : errno;
}

}  // namespace larkspire
