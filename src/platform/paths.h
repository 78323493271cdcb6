#pragma once
// Where things live on this machine: the program's own folder and the XDG folders.
// Every function reads the environment afresh, so tests can change it.

#include <filesystem>
#include <optional>
#include <string_view>

namespace lk {

namespace fs = std::filesystem;

// A path is absolute when it starts with '/'.
bool is_absolute_path(std::string_view text);

// The value of an environment variable when it is set and an absolute path.
std::optional<fs::path> absolute_env_path(const char* name);

// The folder of /proc/self/exe; absent when it cannot be read.
std::optional<fs::path> executable_dir();

std::optional<fs::path> home_dir();        // $HOME
std::optional<fs::path> data_home();       // $XDG_DATA_HOME, else $HOME/.local/share
std::optional<fs::path> cache_home();      // $XDG_CACHE_HOME, else $HOME/.cache
std::optional<fs::path> config_home();     // $XDG_CONFIG_HOME, else $HOME/.config
// The XDG documents folder from user-dirs.dirs, else $HOME/Documents.
std::optional<fs::path> documents_dir();

// The path with symbolic links, "." and ".." resolved as far as it exists; the rest
// is normalised lexically. Never fails: an unresolvable path is normalised only.
fs::path canonical_path(const fs::path& p);

// True when `inner` is `outer` or lies below it (whole components compared).
bool path_within(const fs::path& inner, const fs::path& outer);

}  // namespace lk
