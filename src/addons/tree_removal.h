#pragma once
// File-system steps of a method's removal. Everything below `root` (the data
// folder, or the folder that holds it) is reached without following a link: a
// link is removed as a link, never its target, and a folder on the way that is
// a link or no folder counts as missing. So nothing outside `root` is touched.
// Results are errno values, 0 for success.

#include <filesystem>
#include <string>
#include <vector>

namespace larkspire {

using PathParts = std::vector<std::string>;

enum class EntryKind { missing, folder, other };

// What lies at the last part, its link followed; missing also when it cannot be
// queried.
EntryKind entry_kind(const std::filesystem::path& root, const PathParts& parts);

// Removes the last part with everything in it. A link there is removed as a
// link; anything else that is no folder is left and fails with ENOTDIR.
int remove_folder(const std::filesystem::path& root, const PathParts& parts);

// Removes the last part as a file (a link as a link).
int remove_file(const std::filesystem::path& root, const PathParts& parts);

}  // namespace larkspire
