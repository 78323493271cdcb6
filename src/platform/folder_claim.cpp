#include "platform/folder_claim.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/system_error.h"
#include "platform/tree_at.h"

namespace lk {

namespace {

constexpr std::string_view removing_suffix = ".removing";

// The claim file of the open folder `dir`, opened (made when missing) and locked
// without waiting; an invalid descriptor and the errno when either fails.
UniqueFd lock_claim(int dir, int& error) {
    UniqueFd fd(::openat(dir, std::string(claim_file_name).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
        error = errno;
        return fd;
    }
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        error = errno;
        return UniqueFd();
    }
    return fd;
}

// Whether the entry `name` of `dir` (not followed) is the open file `held`.
bool is_entry(int dir, const char* name, int held) {
    struct stat there, ours;
    return ::fstatat(dir, name, &there, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(held, &ours) == 0 &&
           there.st_dev == ours.st_dev && there.st_ino == ours.st_ino;
}

bool is_link(int dir, const char* name) {
    struct stat st;
    return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

UniqueFd duplicate(int fd) { return UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

}  // namespace

Result<OwnFolder> open_own_folder(const fs::path& base, const std::string& name, bool make) {
    const fs::path path = base / name;
    if (make) {
        std::error_code ec;
        fs::create_directories(base, ec);
        if (ec) return err(os_error_text(ec));
    }
    const UniqueFd top(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top) return err(last_os_error_text());
    for (;;) {
        if (make && ::mkdirat(top.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return err(last_os_error_text());
        UniqueFd fd(::openat(top.get(), name.c_str(), folder_flags));
        if (fd) return OwnFolder{path, std::move(fd)};
        if (errno != ENOTDIR && errno != ELOOP) return err(last_os_error_text());
        if (!is_link(top.get(), name.c_str())) return err(path.string() + " is not a folder");
        const std::string aside = name + std::string(moved_aside_suffix);
        if (::renameat2(top.get(), name.c_str(), top.get(), aside.c_str(), RENAME_NOREPLACE) != 0)
            return err(path.string() + " is a link, and it could not be moved aside: " + last_os_error_text());
    }
}

void FolderClaim::remove_contents() {
    if (dir_) (void)empty_folder(dir_.get(), claim_file_name);
}

void FolderClaim::remove() {
    if (dir_ && empty_folder(dir_.get()) == 0 && is_entry(parent_.get(), name_.c_str(), dir_.get()))
        ::unlinkat(parent_.get(), name_.c_str(), AT_REMOVEDIR);
    dir_.reset();
    lock_.reset();
}

Result<FolderClaim> claim_folder(const OwnFolder& parent, const std::string& name) {
    const int dir = parent.fd.get();
    for (int attempt = 0; attempt < 16; ++attempt) {
        if (::mkdirat(dir, name.c_str(), 0777) != 0 && errno != EEXIST) return err(last_os_error_text());
        UniqueFd folder(::openat(dir, name.c_str(), folder_flags));
        if (!folder) {
            if (errno == ENOENT) continue;  // the folder went between the two steps
            return err(last_os_error_text());
        }
        int error = 0;
        UniqueFd lock = lock_claim(folder.get(), error);
        if (!lock) {
            if (error == ENOENT) continue;
            return err(os_error_text(error));
        }
        // A tidier may have moved or emptied the folder between our open and our lock.
        if (!is_entry(dir, name.c_str(), folder.get()) ||
            !is_entry(folder.get(), std::string(claim_file_name).c_str(), lock.get()))
            continue;
        UniqueFd held_parent = duplicate(dir);
        if (!held_parent) return err(last_os_error_text());
        return FolderClaim(parent.path / name, std::move(held_parent), name, std::move(folder), std::move(lock));
    }
    return err(os_error_text(EAGAIN));
}

void remove_unclaimed_folders(const OwnFolder& parent, NameRule ours) {
    const int dir = parent.fd.get();
    std::vector<std::string> names;
    if (folder_entries(dir, names) != 0) return;
    std::erase_if(names, [&](const std::string& entry) {
        std::string_view name = entry;
        if (name.ends_with(removing_suffix)) name.remove_suffix(removing_suffix.size());
        return !ours(name);
    });
    for (std::string& name : names) {
        // Not followed: a link, a file or a folder that went is no concern of ours.
        UniqueFd folder(::openat(dir, name.c_str(), folder_flags));
        if (!folder) continue;
        int error = 0;
        UniqueFd lock = lock_claim(folder.get(), error);
        if (!lock) continue;  // a live owner holds it
        // The name may have been given to another folder before our lock; from
        // now on, holding the lock, nobody else moves ours.
        if (!is_entry(dir, name.c_str(), folder.get())) continue;
        // Out of the way first: an owner arriving now makes a fresh folder under
        // the old name instead of losing its files to this removal.
        if (!std::string_view(name).ends_with(removing_suffix)) {
            std::string doomed = name + std::string(removing_suffix);
            if (::renameat2(dir, name.c_str(), dir, doomed.c_str(), RENAME_NOREPLACE) == 0) name = std::move(doomed);
        }
        if (empty_folder(folder.get()) == 0) ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
    }
}

}  // namespace lk
