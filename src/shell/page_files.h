#pragma once
// The page files compiled into the program: every file of the built page folder,
// brotli-compressed, found by path through a perfect hash, together with the
// policy hashes the shell adds to each HTML page's content security policy.
// Tables are generated at build time (tools/page_packer) and never change.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shell {

// Texts the build step writes into the nonce attributes of a page's inline
// script and style elements; each response replaces them with fresh nonces.
inline constexpr std::string_view script_nonce_placeholder = "__LARKSPIRE_SCRIPT_NONCE__";
inline constexpr std::string_view style_nonce_placeholder = "__LARKSPIRE_STYLE_NONCE__";

enum class HashKind { script, style };

// A policy source that allows content by hash: "'sha256-<base64>'".
struct PolicyHash {
    HashKind kind;
    std::string_view source;
};

struct Displacement {
    std::uint32_t d1;
    std::uint32_t d2;
};

// The index part of a perfect-hash map: keys hash into buckets, and each bucket's
// displacement pair places its keys on distinct slots.
struct PerfectHash {
    std::uint64_t key = 0;
    std::span<const Displacement> displacements;

    // The one slot `path` can occupy among `size` entries (size > 0,
    // displacements not empty).
    std::size_t slot(std::string_view path, std::size_t size) const;
};

// The three hash values one keyed hash of a path gives.
struct PathHashes {
    std::uint32_t bucket;
    std::uint32_t f1;
    std::uint32_t f2;
};
// Inline so the table builder computes exactly what the lookup computes.
inline std::uint64_t mix64(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}
inline PathHashes path_hashes(std::string_view path, std::uint64_t key) {
    std::uint64_t h = 0xcbf29ce484222325ULL ^ mix64(key);
    for (unsigned char c : path) h = (h ^ c) * 0x100000001b3ULL;
    const std::uint64_t a = mix64(h ^ path.size());
    const std::uint64_t b = mix64(a ^ key);
    return {static_cast<std::uint32_t>(a >> 32), static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b)};
}
// Where a key with these hashes lands, given its bucket's displacement pair.
inline std::size_t displaced_slot(const PathHashes& h, Displacement d, std::size_t size) {
    // wrapping 32-bit arithmetic, as the table builder computes it
    const std::uint32_t mixed = d.d2 + h.f1 * d.d1 + h.f2;
    return mixed % size;
}

struct PageFile {
    std::string_view path;  // "/assets/desktop-<hash>.js": the place below the page folder
    std::string_view data;  // one brotli stream
};

struct PageHashes {
    std::string_view path;
    std::span<const PolicyHash> hashes;
};

struct AssetTable {
    std::span<const PageFile> files;  // in slot order of file_index
    PerfectHash file_index;
    std::span<const PolicyHash> global_hashes;  // apply to every HTML page
    std::span<const PageHashes> pages;           // in slot order of page_index
    PerfectHash page_index;

    // The entry stored under `path` ("/..."), or null. Allocates nothing.
    const PageFile* find(std::string_view path) const;
    // The policy hashes of an HTML page: the global ones, then the page's own.
    std::vector<PolicyHash> policy_hashes(std::string_view path) const;
};

// The decompressed bytes of the file at `path` ("/..."); nothing when the table
// has no such file or its data does not decompress.
std::optional<std::string> read_page_file(const AssetTable& table, std::string_view path);

struct PageResponse {
    int status = 200;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// Answers a request of the page-file protocol for `url_path` (the path of the
// address, percent escapes and all). HTML pages get the configured policy
// (directives joined by "; ") with fresh nonces and the table's hashes added.
PageResponse serve_page_file(const AssetTable& table, std::string_view configured_policy,
                             std::string_view url_path, std::string_view own_origin);

}  // namespace shell
