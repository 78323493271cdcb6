/*
 * Three sets behind one mutex record what has been admitted, and a query passes as soon as one of
 * them matches. Paths are made canonical before the lock is taken, so it covers only the set
 * access. is_allowed resolves its argument and leaves the lookup to holds.
 */
#include "shell/asset_scope.h"

#include "platform/paths.h"

namespace shell {

void AssetScope::allow_tree(const fs::path& folder) {
    auto canonical = lk::canonical_path(folder);
    std::lock_guard lock(mutex_);
    trees_.insert(canonical);
}

void AssetScope::allow_folder_files(const fs::path& folder) {
    auto canonical = lk::canonical_path(folder);
    std::lock_guard lock(mutex_);
    folders_.insert(canonical);
}

lk::Status AssetScope::allow_file(const fs::path& file) {
    if (!file.is_absolute()) return lk::err("the asset scope takes only absolute paths: " + file.string());
    auto canonical = lk::canonical_path(file);
    std::lock_guard lock(mutex_);
    files_.insert(canonical);
    return lk::success();
}

bool AssetScope::is_allowed(const fs::path& path) const {
    return path.is_absolute() && holds(lk::canonical_path(path));
}

bool AssetScope::holds(const fs::path& canonical) const {
    if (!canonical.is_absolute()) return false;
    std::lock_guard lock(mutex_);
    if (files_.count(canonical) || folders_.count(canonical.parent_path())) return true;
    for (const auto& tree : trees_)
        if (lk::path_within(canonical, tree)) return true;
    return false;
}

}  // namespace shell
