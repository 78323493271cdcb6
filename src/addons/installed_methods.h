#pragma once
// Which GPU methods are installed in the data folder. A method is installed when
// the installer has left both of its markers: the interpreter of its environment
// (v/<id>/bin/python) and its adapter script (r/<id>/adapter.py).
//
// The catalogue and the removal see the same methods: `v` and `r` count only as
// folders of the data folder, not as links to somewhere else (the removal never
// follows a link out of the data folder, so it could not remove what lies there).
// The method's own v/<id> and r/<id> may be links: the removal removes the link.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace larkspire {

// 2 to 32 bytes: a lower-case ASCII letter, then lower-case ASCII letters and
// digits. No id is joined into a path before it has passed this rule.
bool valid_method_id(std::string_view id);

// Both markers exist as files (links below v/<id> and r/<id> followed; a `v` or
// `r` that is a link holds none). A marker that cannot be queried counts as
// missing. `id` must have passed valid_method_id.
bool method_installed(const std::filesystem::path& data_dir, const std::string& id);

// The installed methods, sorted by byte order. A missing data folder or `v`, or
// a `v` that is a file, holds none. Any other failure to tell (a `v` or `r` that
// is a link, a `v` that cannot be listed, a marker that cannot be queried) is an
// error: the removal must never take "could not tell" for "none left".
lk::Result<std::vector<std::string>> installed_methods(const std::filesystem::path& data_dir);

}  // namespace larkspire
