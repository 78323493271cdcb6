/*
 * Tests path texts by their form first and on disk second, and makes output folders where needed.
 */
#include "engine/path_checks.h"

#include <sys/stat.h>

#include <system_error>

#include "platform/paths.h"

namespace larkspire {

std::optional<fs::path> absolute_path(std::string_view text) {
    // The system calls stop at a NUL, so "/a" NUL "b" would be looked up as "/a".
    if (!lk::is_absolute_path(text) || text.find('\0') != std::string_view::npos) return std::nullopt;
    return fs::path(text);
}

bool is_absolute_existing_file(std::string_view text) {
    auto path = absolute_path(text);
    struct stat st;
    return path && ::stat(path->c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool make_output_folder(const fs::path& folder) {
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return true;
    fs::create_directories(folder, ec);
    // The folder itself is asked again, because create_directories also returns false when the
    // folder already exists.
    return !ec && fs::is_directory(folder, ec);
}

}  // namespace larkspire
