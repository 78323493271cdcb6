#include "platform/folder_claim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "platform/system_error.h"

namespace lk {

namespace {

// The claim file of `folder`, opened (made when missing) and locked without
// waiting; an invalid descriptor and the errno when either fails.
UniqueFd lock_claim(const fs::path& folder, int& error) {
    UniqueFd fd(::open((folder / claim_file_name).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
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

// Whether the locked file is still the claim file of `folder`: a tidier may have
// moved the folder away between our open and our lock.
bool still_in_place(const fs::path& folder, int fd) {
    struct stat held, there;
    return ::fstat(fd, &held) == 0 && ::lstat((folder / claim_file_name).c_str(), &there) == 0 &&
           held.st_dev == there.st_dev && held.st_ino == there.st_ino;
}

}  // namespace

void FolderClaim::remove() {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
    lock_.reset();
}

Result<FolderClaim> claim_folder(const fs::path& folder) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return err(os_error_text(ec));
        int error = 0;
        UniqueFd lock = lock_claim(folder, error);
        if (!lock) {
            if (error == ENOENT) continue;  // the folder went between the two steps
            return err(os_error_text(error));
        }
        if (still_in_place(folder, lock.get())) return FolderClaim(folder, std::move(lock));
    }
    return err(os_error_text(EAGAIN));
}

void remove_unclaimed_folders(const fs::path& parent, std::string_view prefix) {
    std::vector<fs::path> folders;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(parent, ec)) {
        const std::string name = entry.path().filename().string();
        std::error_code kind;
        if (name.compare(0, prefix.size(), prefix) == 0 && entry.symlink_status(kind).type() == fs::file_type::directory)
            folders.push_back(entry.path());
    }
    for (const fs::path& folder : folders) {
        int error = 0;
        UniqueFd lock = lock_claim(folder, error);
        if (!lock) continue;  // a live owner holds it
        // Out of the way first: an owner arriving now makes a fresh folder under
        // the old name instead of losing its files to this removal.
        fs::path doomed = folder;
        doomed += ".removing";
        std::error_code ignored;
        if (!fs::exists(doomed, ignored) && ::rename(folder.c_str(), doomed.c_str()) == 0) fs::remove_all(doomed, ignored);
        else fs::remove_all(folder, ignored);
    }
}

}  // namespace lk
