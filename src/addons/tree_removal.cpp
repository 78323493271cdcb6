#include "addons/tree_removal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/tree_at.h"
#include "platform/unique_fd.h"

namespace larkspire {

namespace {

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
        lk::UniqueFd next(::openat(p.fd.get(), parts[k].c_str(), lk::folder_flags));
        if (!next) {
            p.error = (errno == ELOOP || errno == ENOTDIR) ? ENOENT : errno;
            return p;
        }
        p.fd = std::move(next);
    }
    return p;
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
    return lk::remove_tree_at(parent.fd.get(), name);
}

int remove_file(const std::filesystem::path& root, const PathParts& parts) {
    Parent parent = open_parent(root, parts);
    if (parent.error) return parent.error;
    return ::unlinkat(parent.fd.get(), parts.back().c_str(), 0) == 0 ? 0 : errno;
}

}  // namespace larkspire
