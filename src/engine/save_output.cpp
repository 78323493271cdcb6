#include "engine/save_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/file_copy.h"
#include "platform/system_error.h"
#include "platform/utf8.h"

namespace larkspire {

namespace {

bool ascii_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Only a regular file is saved or placed: a link would be saved as a link (and
// its target become displayable), a FIFO as a FIFO.
const std::string not_regular = "the engine's output is not a regular file";

// Whether the file now at `path` is the one held open as `held`: nothing took
// its place between the check and the move.
bool same_file(const fs::path& path, int held) {
    struct stat there, ours;
    return ::lstat(path.c_str(), &there) == 0 && ::fstat(held, &ours) == 0 && there.st_dev == ours.st_dev &&
           there.st_ino == ours.st_ino;
}

// Moves `from` (held open as `held`) onto `to`; when the move fails (another file
// system), copies the held file's bytes instead and removes `from`. On failure
// `to` may hold a part.
lk::Status move_or_copy(const fs::path& from, int held, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) == 0) return same_file(to, held) ? lk::success() : lk::err(not_regular);
    if (auto copied = lk::copy_file_contents(held, to); !copied) return copied;
    if (::unlink(from.c_str()) != 0) return lk::err(lk::last_os_error_text());
    return lk::success();
}

// The longest file name the output folder's file system takes.
std::size_t name_limit(const fs::path& folder) {
    const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<std::size_t>(limit) : 255;
}

// The name of try `n`, its stem cut back to whole characters where the name
// would not fit in `limit` bytes.
std::string output_name(std::string_view stem, const std::string& ext, int n, std::size_t limit) {
    const std::string suffix = n == 1 ? "-protected." + ext : "-protected (" + std::to_string(n) + ")." + ext;
    const std::size_t room = limit > suffix.size() ? limit - suffix.size() : 0;
    return std::string(lk::utf8_prefix(stem, room)) + suffix;
}

}  // namespace

std::optional<std::string> output_extension(std::string_view name) {
    constexpr std::string_view prefix = "protected.";
    if (name.size() < prefix.size() + 1 || name.size() > prefix.size() + 8) return std::nullopt;
    if (name.substr(0, prefix.size()) != prefix) return std::nullopt;
    std::string_view ext = name.substr(prefix.size());
    for (char c : ext)
        if (!ascii_alnum(c)) return std::nullopt;
    return std::string(ext);
}

std::string stem_text(std::string_view stem) { return lk::lossy_utf8(stem); }

std::string default_stem() { return "file"; }

lk::Result<fs::path> save_output(const fs::path& engine_file, const fs::path& out_dir,
                                 const std::string& stem, const std::string& ext) {
    auto held = lk::open_regular_file(engine_file, not_regular);
    if (!held) return lk::err(held.error());
    const std::size_t limit = name_limit(out_dir);
    for (int n = 1; n <= 9999; ++n) {
        const fs::path destination = out_dir / output_name(stem, ext, n, limit);
        int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return lk::err(lk::last_os_error_text());
        }
        ::close(fd);
        if (auto saved = move_or_copy(engine_file, held->get(), destination); !saved) {
            ::unlink(destination.c_str());
            return lk::err(saved.error());
        }
        return destination;
    }
    return lk::err("too many files with this name");
}

std::string save_error(const std::string& error) { return "could not save the protected file: " + error; }

lk::Status copy_fallback(const fs::path& from, const fs::path& to) {
    auto held = lk::open_regular_file(from, not_regular);
    lk::Status copied = held ? lk::copy_file_contents(held->get(), to) : lk::err(held.error());
    struct stat st;
    if (!copied && ::lstat(to.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(to.c_str());
    return copied;
}

std::optional<fs::path> place_thumbnail(shell::App& app, const fs::path& out, const fs::path& cache_dir,
                                        const std::string& job) {
    const fs::path source = out / "thumb.jpg";
    auto held = lk::open_regular_file(source, not_regular);
    if (!held) return std::nullopt;
    const fs::path thumbs = cache_dir / "thumbs";
    std::error_code ec;
    fs::create_directories(thumbs, ec);
    if (ec) return std::nullopt;
    const fs::path destination = thumbs / (job + ".jpg");
    // The answer names it as text; a path that is no text could not be named.
    if (!lk::valid_utf8(destination.native())) return std::nullopt;
    if (::rename(source.c_str(), destination.c_str()) == 0) {
        if (!same_file(destination, held->get())) {
            ::unlink(destination.c_str());
            return std::nullopt;
        }
    } else if (!copy_fallback(source, destination)) {
        return std::nullopt;
    }
    return allow_asset(app, destination);
}

const fs::path& allow_asset(shell::App& app, const fs::path& path) {
    (void)app.asset_scope().allow_file(path);
    return path;
}

}  // namespace larkspire
