/*
 * Places n paths in n slots without collisions by hashing and displacing. Each path hashes to a
 * bucket, and for each bucket a pair (d1, d2) is searched that sends all its members to free
 * slots. build_perfect_hash refuses duplicates and repeats try_key with further hash keys until
 * one places every bucket or the attempts run out.
 */
#include "tools/page_packer/perfect_hash_builder.h"

#include <algorithm>
#include <numeric>
#include <set>

namespace packer {

namespace {

// This is the average load of a bucket, not a limit: 12 keys give (12 + 4) / 5 = 3 buckets, and
// one of them may hold more than five.
constexpr std::size_t bucket_size = 5;

// One try with one hash key; false when some bucket found no displacement.
bool try_key(const std::vector<std::string>& keys, std::uint64_t key, BuiltIndex& out) {
    const std::size_t n = keys.size();
    const std::size_t bucket_count = (n + bucket_size - 1) / bucket_size;
    std::vector<shell::PathHashes> hashes(n);
    std::vector<std::vector<std::size_t>> buckets(bucket_count);
    for (std::size_t i = 0; i < n; ++i) {
        hashes[i] = shell::path_hashes(keys[i], key);
        buckets[hashes[i].bucket % bucket_count].push_back(i);
    }
    std::vector<std::size_t> order(bucket_count);
    std::iota(order.begin(), order.end(), 0);
    // Large buckets are the hardest to place, so they go first while most slots are free. The
    // stable sort keeps buckets of equal size in index order, which makes the result repeatable.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

    out.key = key;
    // The caller passes the same index to each try, so whatever a failed one left behind is reset
    // here.
    out.displacements.assign(bucket_count, {0, 0});
    out.slots.assign(n, 0);
    std::vector<bool> taken(n, false);
    // marks the slots tried for the current bucket, so a bucket cannot put two keys on one slot
    std::vector<std::uint64_t> tried(n, 0);
    std::uint64_t generation = 0;
    for (std::size_t b : order) {
        const auto& members = buckets[b];
        // The order is by falling size, so after the first empty bucket the rest are empty too and
        // keep {0, 0}.
        if (members.empty()) break;
        bool placed = false;
        for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
            for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
                // A new number for each pair makes older marks in tried stale without clearing the
                // vector. It is at least 1 when compared, so the initial zeros never match.
                ++generation;
                bool fits = true;
                for (std::size_t i : members) {
                    const std::size_t slot = shell::displaced_slot(hashes[i], {d1, d2}, n);
                    if (taken[slot] || tried[slot] == generation) {
                        fits = false;
                        break;
                    }
                    tried[slot] = generation;
                }
                if (!fits) continue;
                // Slots are claimed only once the whole bucket fits, so a rejected pair leaves
                // nothing to undo.
                for (std::size_t i : members) {
                    const std::size_t slot = shell::displaced_slot(hashes[i], {d1, d2}, n);
                    taken[slot] = true;
                    out.slots[i] = slot;
                }
                out.displacements[b] = {d1, d2};
                placed = true;
            }
        }
        if (!placed) return false;
    }
    return true;
}

}  // namespace

lk::Result<BuiltIndex> build_perfect_hash(const std::vector<std::string>& keys) {
    // Equal paths get the same slot under any hash key and displacement, so without this check all
    // the attempts would be spent in vain.
    if (std::set<std::string>(keys.begin(), keys.end()).size() != keys.size())
        return lk::err("a path occurs twice");
    BuiltIndex index;
    if (keys.empty()) return index;
    // A fixed sequence of hash keys keeps the generated table the same from build to build.
    std::uint64_t key = 0x4c61726b73706972ULL;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        if (try_key(keys, key, index)) return index;
        key = shell::mix64(key + 0x9e3779b97f4a7c15ULL);
    }
    return lk::err("no perfect hash found for these paths");
}

}  // namespace packer
