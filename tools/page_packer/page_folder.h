#pragma once
// Reads a built page folder into the entries of a page-file table: every
// regular file below it, keyed "/<path below the folder>", HTML pages with
// their nonce placeholders, and a script hash for every .js file.

#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.h"

namespace packer {

struct PageEntry {
    std::string path;   // "/assets/desktop-<hash>.js"
    std::string bytes;  // as served (HTML pages with placeholders), not yet compressed
};

struct PageFolder {
    std::vector<PageEntry> entries;        // sorted by path
    std::vector<std::string> script_hashes;  // "'sha256-<base64>'", in path order
};

lk::Result<PageFolder> read_page_folder(const std::filesystem::path& folder);

// The policy source that allows a script by hash.
std::string script_hash_source(std::string_view bytes);

}  // namespace packer
