#pragma once
// The checks that page-given paths pass before anything is done with them.

#include <filesystem>
#include <optional>
#include <string_view>

namespace larkspire {

namespace fs = std::filesystem;

// The text as a path when it is absolute (starts with '/'); none otherwise, and
// none for a text with a NUL byte, which no path can hold.
std::optional<fs::path> absolute_path(std::string_view text);

// An absolute path of an existing regular file, links followed.
bool is_absolute_existing_file(std::string_view text);

// The folder exists afterwards: used as it is, else made with its parents.
bool make_output_folder(const fs::path& folder);

}  // namespace larkspire
