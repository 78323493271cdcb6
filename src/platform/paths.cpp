/*
 * Finds the user's standard folders and the program's own, and compares paths. Lookups go from the
 * specific setting to a default under HOME, and answer nullopt when neither gives an absolute
 * path. They do not check that the folder exists, nor make it.
 */
#include "platform/paths.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

namespace lk {

bool is_absolute_path(std::string_view text) { return !text.empty() && text.front() == '/'; }

std::optional<fs::path> absolute_env_path(const char* name) {
    const char* value = std::getenv(name);
    // An empty or relative value counts as unset, so the result never depends on the working
    // directory.
    if (!value || !is_absolute_path(value)) return std::nullopt;
    return fs::path(value);
}

std::optional<fs::path> executable_dir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return std::nullopt;
    return exe.parent_path();
}

std::optional<fs::path> home_dir() { return absolute_env_path("HOME"); }

static std::optional<fs::path> xdg_dir(const char* var, const char* below_home) {
    if (auto dir = absolute_env_path(var)) return dir;
    if (auto home = home_dir()) return *home / below_home;
    return std::nullopt;
}

std::optional<fs::path> data_home() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }
std::optional<fs::path> cache_home() { return xdg_dir("XDG_CACHE_HOME", ".cache"); }
std::optional<fs::path> config_home() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

// Reads XDG_DOCUMENTS_DIR="..." from user-dirs.dirs; "$HOME/" at the start stands
// for the home folder, and only absolute results count.
static std::optional<fs::path> documents_from_user_dirs() {
    auto config = config_home();
    if (!config) return std::nullopt;
    std::ifstream in(*config / "user-dirs.dirs");
    std::string line;
    const std::string key = "XDG_DOCUMENTS_DIR=\"";
    while (std::getline(in, line)) {
        // The name must start the line, so indented or commented-out entries are passed over. The
        // first match decides: if it is unusable, documents_dir falls back to "Documents" in the
        // home folder.
        if (line.rfind(key, 0) != 0) continue;
        auto end = line.find('"', key.size());
        if (end == std::string::npos) return std::nullopt;
        std::string value = line.substr(key.size(), end - key.size());
        if (value.rfind("$HOME", 0) == 0) {
            auto home = home_dir();
            if (!home) return std::nullopt;
            // With HOME as /home/u, "$HOME/Docs" loses its first five characters and becomes
            // /home/u/Docs.
            value = home->string() + value.substr(5);
        }
        if (!is_absolute_path(value)) return std::nullopt;
        return fs::path(value).lexically_normal();
    }
    return std::nullopt;
}

std::optional<fs::path> documents_dir() {
    if (auto dir = documents_from_user_dirs()) return dir;
    if (auto home = home_dir()) return *home / "Documents";
    return std::nullopt;
}

fs::path canonical_path(const fs::path& p) {
    std::error_code ec;
    // The part of the path that exists has its links resolved and the rest is only tidied, so `p`
    // may name something not made yet.
    fs::path resolved = fs::weakly_canonical(p, ec);
    if (ec) return p.lexically_normal();
    return resolved.lexically_normal();
}

// Compares whole components, so /a/bc is not within /a/b, and a path is within itself. Links and
// ".." are not resolved here.
bool path_within(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin(), o = outer.begin();
    for (; o != outer.end(); ++o, ++i) {
        // "/a/b/" ends in an empty component, which "/a/b" lacks; it is accepted before the
        // comparison that would fail on it.
        if (o->empty() && std::next(o) == outer.end()) return true;  // trailing separator
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

}  // namespace lk
