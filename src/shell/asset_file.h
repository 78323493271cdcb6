#pragma once
// Opening a local file for the asset server. The scope is checked on the file
// that was opened, not on the name that was asked for: a name checked and then
// opened again could be swapped for a link in between and lead anywhere.

#include <cstdint>
#include <filesystem>

#include "platform/unique_fd.h"
#include "shell/asset_scope.h"

namespace shell {

struct AssetFile {
    int status = 404;       // 200 opened; 403 it lies outside the scope; 404 no regular file there
    lk::UniqueFd file;      // open for reading, when 200
    std::uint64_t size = 0;
};

// Opens the file `path` names (links followed) without reading or waiting on it,
// and answers 200 only when it is a regular file whose real place, as the kernel
// knows the opened file, lies in the scope.
AssetFile open_asset_file(const std::filesystem::path& path, const AssetScope& scope);

}  // namespace shell
