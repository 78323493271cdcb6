#include "addons/installed_methods.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>

#include "platform/system_error.h"
#include "platform/unique_fd.h"

namespace larkspire {

namespace fs = std::filesystem;

namespace {

// Whether the path, links followed, is an existing non-folder; the errno when the
// answer is unknown. Missing parts (ENOENT, ENOTDIR) and link loops mean no file.
lk::Result<bool> marker_file(int dir_fd, const std::string& relative) {
    struct stat st;
    if (::fstatat(dir_fd, relative.c_str(), &st, 0) == 0) return !S_ISDIR(st.st_mode);
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return false;
    return lk::err(lk::last_os_error_text());
}

// The folder `name` of the data folder as a folder of its own, never through a
// link: none when it is missing, a link or no folder.
lk::UniqueFd own_folder(int data_fd, const char* name) {
    return lk::UniqueFd(::openat(data_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

lk::Result<bool> method_markers(int data_fd, const std::string& id) {
    const lk::UniqueFd v = own_folder(data_fd, "v"), r = own_folder(data_fd, "r");
    if (!v || !r) return false;
    auto python = marker_file(v.get(), id + "/bin/python");
    if (!python || !*python) return python;
    return marker_file(r.get(), id + "/adapter.py");
}

// Whether `name` in the data folder is a link, which no method may lie behind.
bool is_link(int data_fd, const char* name) {
    struct stat st;
    return ::fstatat(data_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

struct CloseDir {
    void operator()(DIR* d) const { ::closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, CloseDir>;

// The open listing of `v`, with the data folder it belongs to.
struct MethodListing {
    int data_fd;
    DIR* v;
};

// The next installed method of the listing, nothing at its end, or an error.
lk::Result<std::optional<std::string>> next_installed_method(MethodListing& listing) {
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(listing.v);
        if (!entry) {
            if (errno != 0) return lk::err(lk::last_os_error_text());
            return std::optional<std::string>();
        }
        const std::string name = entry->d_name;
        if (!valid_method_id(name)) continue;
        auto installed = method_markers(listing.data_fd, name);
        if (!installed) return lk::err(installed.error());
        if (*installed) return std::optional<std::string>(name);
    }
}

}  // namespace

bool valid_method_id(std::string_view id) {
    if (id.size() < 2 || id.size() > 32) return false;
    if (id.front() < 'a' || id.front() > 'z') return false;
    return std::all_of(id.begin(), id.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

bool method_installed(const fs::path& data_dir, const std::string& id) {
    const lk::UniqueFd data(::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!data) return false;
    auto installed = method_markers(data.get(), id);
    return installed && *installed;
}

lk::Result<std::vector<std::string>> installed_methods(const fs::path& data_dir) {
    std::vector<std::string> ids;
    const lk::UniqueFd data(::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!data) {
        if (errno == ENOENT || errno == ENOTDIR) return ids;
        return lk::err(lk::last_os_error_text());
    }
    const int data_fd = data.get();

    struct stat st;
    if (::fstatat(data_fd, "v", &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return ids;
        return lk::err(lk::last_os_error_text());
    }
    if (S_ISLNK(st.st_mode) || is_link(data_fd, "r")) return lk::err(lk::os_error_text(ELOOP));
    if (!S_ISDIR(st.st_mode)) return ids;  // no marker can lie below a file
    lk::UniqueFd v_fd(::openat(data_fd, "v", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!v_fd) return lk::err(lk::last_os_error_text());
    DirHandle v(::fdopendir(v_fd.get()));
    if (!v) return lk::err(lk::last_os_error_text());
    v_fd.release();  // the listing owns it now
    MethodListing listing{data_fd, v.get()};
    for (;;) {
        auto next = next_installed_method(listing);
        if (!next) return lk::err(next.error());
        if (!*next) break;
        ids.push_back(std::move(**next));
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

}  // namespace larkspire
