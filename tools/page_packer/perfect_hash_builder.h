#pragma once
// Builds the perfect-hash index of a page-file table (hash, displace and
// compress): keys go into buckets of about five, and each bucket, largest
// first, gets the first displacement pair that puts all its keys on free slots.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/result.h"
#include "shell/page_files.h"

namespace packer {

struct BuiltIndex {
    std::uint64_t key = 0;
    std::vector<shell::Displacement> displacements;
    std::vector<std::size_t> slots;  // the slot of each key, in the order given
};

// Fails only for repeated keys.
lk::Result<BuiltIndex> build_perfect_hash(const std::vector<std::string>& keys);

}  // namespace packer
