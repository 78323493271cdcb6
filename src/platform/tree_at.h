#pragma once
// Removing folders relative to an open folder, never through a link: a link met
// on the way is removed as a link, its target left as it is. So nothing outside
// the open folder is touched, whatever is swapped in while the removal runs.
// Results are errno values, 0 for success.

#include <fcntl.h>

#include <string>
#include <string_view>
#include <vector>

namespace lk {

// Opens a folder, never a link.
inline constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The names in the open folder `dir` but "." and "..", or the errno.
int folder_entries(int dir, std::vector<std::string>& names);

// Removes everything inside the open folder `dir` except the entry `keep`.
int empty_folder(int dir, std::string_view keep = {});

// Removes the folder `name` of the open folder `parent` with everything in it.
// A folder without read or search permission inside is ours to remove all the
// same. Fails with ENOTDIR (or ELOOP) when `name` is a link or no folder.
int remove_tree_at(int parent, const char* name);

}  // namespace lk
