/*
 * Turns a folder tree into the sorted entries of a page table and computes the policy sources of
 * its scripts. read_page_folder walks the tree and reads each regular file whole, then sorts by
 * path, and only then marks the HTML pages and hashes the scripts. A file that cannot be opened
 * ends the read with an error naming its path.
 */
#include "tools/page_packer/page_folder.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/system_error.h"
#include "tools/page_packer/base64.h"
#include "tools/page_packer/html_nonces.h"
#include "tools/page_packer/sha256.h"

namespace packer {

namespace fs = std::filesystem;

namespace {

bool ends_with(std::string_view text, std::string_view tail) {
    // The size test has to come first: with a shorter text the subtraction would wrap and substr
    // would throw.
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

lk::Result<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return lk::err("could not read " + path.string() + ": " + lk::last_os_error_text());
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) return lk::err("could not read " + path.string());
    return bytes.str();
}

}  // namespace

std::string script_hash_source(std::string_view bytes) {
    const auto digest = sha256(bytes);
    // Base64 is applied to the 32 raw digest bytes, not to their hex form. The single quotes are
    // part of the policy syntax.
    return "'sha256-" + base64(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size())) + "'";
}

lk::Result<PageFolder> read_page_folder(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return lk::err("not a folder: " + folder.string());
    PageFolder result;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        auto bytes = read_file(it->path());
        if (!bytes) return lk::err(bytes.error());
        std::string key(1, '/');
        // generic_string separates with '/' on every platform, so assets/a.js below the folder
        // gets the key "/assets/a.js".
        key += it->path().lexically_relative(folder).generic_string();
        result.entries.push_back({std::move(key), std::move(*bytes)});
    }
    // A failure to open or advance the iterator also ends the loop, and ec tells that apart from a
    // normal end.
    if (ec) return lk::err("could not list " + folder.string() + ": " + lk::os_error_text(ec));
    // Directory order is unspecified. Sorting gives the same files the same order of entries, and
    // of the hashes collected from them below.
    std::sort(result.entries.begin(), result.entries.end(),
              [](const PageEntry& a, const PageEntry& b) { return a.path < b.path; });
    for (auto& entry : result.entries) {
        if (ends_with(entry.path, ".html")) entry.bytes = add_nonce_placeholders(entry.bytes);
        if (ends_with(entry.path, ".js")) result.script_hashes.push_back(script_hash_source(entry.bytes));
    }
    return result;
}

}  // namespace packer
