#include "engine/save_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/system_error.h"
#include "platform/utf8.h"

namespace larkspire {

namespace {

bool ascii_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Copies `from` onto the reserved `to`, then removes `from`: none, or the error.
std::optional<std::string> copy_then_remove(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return lk::os_error_text(ec);
    if (::unlink(from.c_str()) != 0) return lk::last_os_error_text();
    return std::nullopt;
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
    for (int n = 1; n <= 9999; ++n) {
        const std::string name = n == 1 ? stem + "-protected." + ext
                                        : stem + "-protected (" + std::to_string(n) + ")." + ext;
        const fs::path destination = out_dir / name;
        int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return lk::err(lk::last_os_error_text());
        }
        ::close(fd);
        if (::rename(engine_file.c_str(), destination.c_str()) == 0) return destination;
        if (auto failure = copy_then_remove(engine_file, destination)) {
            ::unlink(destination.c_str());
            return lk::err(*failure);
        }
        return destination;
    }
    return lk::err("too many files with this name");
}

std::string save_error(const std::string& error) { return "could not save the protected file: " + error; }

std::optional<std::string> copy_fallback(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (!ec) return std::nullopt;
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(to.c_str());
    return lk::os_error_text(ec);
}

std::optional<fs::path> place_thumbnail(shell::App& app, const fs::path& out, const fs::path& cache_dir,
                                        const std::string& job) {
    const fs::path source = out / "thumb.jpg";
    struct stat st;
    if (::stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const fs::path thumbs = cache_dir / "thumbs";
    std::error_code ec;
    fs::create_directories(thumbs, ec);
    if (ec) return std::nullopt;
    const fs::path destination = thumbs / (job + ".jpg");
    // The answer names it as text; a path that is no text could not be named.
    if (!lk::valid_utf8(destination.native())) return std::nullopt;
    if (::rename(source.c_str(), destination.c_str()) != 0 && copy_fallback(source, destination))
        return std::nullopt;
    return allow_asset(app, destination);
}

const fs::path& allow_asset(shell::App& app, const fs::path& path) {
    (void)app.asset_scope().allow_file(path);
    return path;
}

}  // namespace larkspire
