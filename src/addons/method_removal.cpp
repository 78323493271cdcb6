#include "addons/method_removal.h"

#include <cerrno>

#include "addons/installed_methods.h"
#include "addons/installer.h"
#include "addons/model_lock.h"
#include "addons/tree_removal.h"
#include "platform/system_error.h"
#include "platform/json.h"

namespace larkspire {

namespace fs = std::filesystem;

lk::Status remove_method(fs::path data_dir, std::string method, lk::Json model_lock) {
    // When the methods that stay cannot be told, the removal could not finish:
    // it stops before it has deleted anything, not half-way.
    if (auto before = installed_methods(data_dir); !before)
        return lk::err("could not remove the add-on: " + before.error());
    for (const char* folder : {"v", "r"}) {
        const PathParts parts{folder, method};
        if (entry_kind(data_dir, parts) == EntryKind::missing) continue;
        if (const int error = remove_folder(data_dir, parts))
            return lk::err("could not remove " + method + ": " + lk::os_error_text(error));
    }

    auto remaining = installed_methods(data_dir);
    if (!remaining) return lk::err("could not remove the add-on: " + remaining.error());

    if (remaining->empty()) {
        // The data folder itself goes too, as a link when it is one.
        fs::path folder = data_dir.lexically_normal();
        if (!folder.has_filename()) folder = folder.parent_path();
        const int error = remove_folder(folder.parent_path(), {folder.filename().string()});
        if (error && error != ENOENT) return lk::err("could not remove the add-on: " + lk::os_error_text(error));
        return lk::success();
    }

    // What its installations left besides: their log, and scratch folders no
    // live installer holds.
    (void)remove_file(data_dir, {"install-" + method + ".log"});
    remove_stale_scratch_folders(data_dir);
    for (const ModelPath& path : model_files_to_remove(model_lock, method, *remaining)) {
        PathParts parts{"m"};
        parts.insert(parts.end(), path.begin(), path.end());
        const int error = entry_kind(data_dir, parts) == EntryKind::folder ? remove_folder(data_dir, parts)
                                                                          : remove_file(data_dir, parts);
        if (error && error != ENOENT) return lk::err("could not remove a model file: " + lk::os_error_text(error));
    }
    return lk::success();
}

}  // namespace larkspire
