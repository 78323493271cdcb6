#include "shell/asset_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace shell {

namespace {

std::string descriptor_link(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Where the opened file lies now, as the kernel names it; empty when unknown.
std::filesystem::path real_place(int fd) {
    char target[PATH_MAX];
    const ssize_t n = ::readlink(descriptor_link(fd).c_str(), target, sizeof target);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return {};
    return std::filesystem::path(std::string(target, static_cast<std::size_t>(n)));
}

}  // namespace

AssetFile open_asset_file(const std::filesystem::path& path, const AssetScope& scope) {
    AssetFile asset;
    // A handle on the file itself, not opened for reading: a device or a FIFO
    // behind the name is never opened, whatever it is.
    const lk::UniqueFd place(::open(path.c_str(), O_PATH | O_CLOEXEC));
    struct stat st;
    if (!place || ::fstat(place.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink == 0) return asset;
    if (!scope.holds(real_place(place.get()))) {
        asset.status = 403;
        return asset;
    }
    // Opened again through the handle: the same file, whatever its name leads to now.
    lk::UniqueFd file(::open(descriptor_link(place.get()).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat opened;
    if (!file || ::fstat(file.get(), &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino)
        return asset;
    asset.status = 200;
    asset.file = std::move(file);
    asset.size = static_cast<std::uint64_t>(opened.st_size);
    return asset;
}

}  // namespace shell
