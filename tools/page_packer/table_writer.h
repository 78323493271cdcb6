#pragma once
// Writes a page-file table as sources for the build: <prefix>.bin (all brotli
// streams, one after the other), <prefix>.S (takes the blob in whole with
// .incbin, so megabytes of data compile in no time), <prefix>.cpp (the entries,
// the perfect-hash indexes and the policy hashes) and <prefix>.h (declares the
// function that answers the table).

#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.h"

namespace packer {

struct TableSource {
    std::vector<std::string> paths;    // "/..."
    std::vector<std::string> streams;  // brotli stream of each path
    std::vector<std::string> script_hashes;
    std::vector<std::string> html_pages;  // paths of the HTML pages, each with its own (empty) hash list
};

// `function` is the qualified name of the function to define, e.g.
// "larkspire::embedded_page_files".
lk::Status write_table(const TableSource& table, const std::filesystem::path& prefix, const std::string& function);

}  // namespace packer
