#pragma once
// The local paths the page may display: folders (with or without what lies below
// them) and single files. Entries are kept and checked in canonical form, so "..",
// symbolic links and redundant separators cannot lead outside the scope.

#include <filesystem>
#include <mutex>
#include <set>
#include <string>

#include "platform/result.h"

namespace shell {

namespace fs = std::filesystem;

class AssetScope {
public:
    // A folder and everything below it.
    void allow_tree(const fs::path& folder);
    // A folder and the files directly in it.
    void allow_folder_files(const fs::path& folder);
    // Exactly this file. Relative paths are refused.
    lk::Status allow_file(const fs::path& file);

    // Whether the path, resolved to its canonical form, lies in the scope. Only a
    // first check: what is served is decided by the file opened (asset_file.h).
    bool is_allowed(const fs::path& path) const;
    // Whether a path that is canonical already (where an opened file really lies)
    // lies in the scope, taken as it is: resolving it again could follow a link
    // put in since.
    bool holds(const fs::path& canonical) const;

private:
    mutable std::mutex mutex_;
    std::set<fs::path> trees_;
    std::set<fs::path> folders_;
    std::set<fs::path> files_;
};

}  // namespace shell
