/*
 * Builds tables from path lists with build_perfect_hash and queries them through AssetTable::find,
 * so the builder and the shell's lookup are checked against each other. table_over joins the two:
 * it puts each file in the slot the builder chose and hands over the hash key and displacements.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "shell/page_files.h"
#include "tools/page_packer/perfect_hash_builder.h"

namespace {

// A table over `keys` whose data is the key's position, as the build step lays it out.
struct BuiltTable {
    std::vector<std::string> data;
    std::vector<shell::PageFile> files;
    std::vector<shell::Displacement> displacements;
    shell::AssetTable table;
};

BuiltTable table_over(const std::vector<std::string>& keys) {
    auto index = packer::build_perfect_hash(keys);
    // This is EXPECT_TRUE because the ASSERT macros can be used only in functions that return
    // void.
    EXPECT_TRUE(index.ok());
    BuiltTable t;
    t.data.resize(keys.size());
    t.files.resize(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        t.data[i] = std::to_string(i);
        // slots maps a key's position to its place in files: with slots {2, 0, 1}, key 0 lands in
        // files[2]. The stored number later tells which key was found.
        t.files[index->slots[i]] = {keys[i], t.data[i]};
    }
    t.displacements = index->displacements;
    t.table.files = t.files;
    t.table.file_index = {index->key, t.displacements};
    return t;
}

TEST(PerfectHash, EveryKeyHasASlotOfItsOwnAndOthersMiss) {
    for (std::size_t count : {1u, 2u, 5u, 48u, 300u, 2000u}) {
        std::vector<std::string> keys;
        for (std::size_t i = 0; i < count; ++i)
            keys.push_back(i % 3 ? "/guide/pic-" + std::to_string(i) + ".png" : "/assets/x" + std::to_string(i) + ".js");
        const BuiltTable t = table_over(keys);
        // There is at most one displacement per five keys, rounded up: 48 keys allow (48 + 4) / 5
        // = 10.
        EXPECT_LE(t.displacements.size(), (count + 4) / 5);

        std::set<const shell::PageFile*> hits;
        for (std::size_t i = 0; i < count; ++i) {
            const shell::PageFile* f = t.table.find(keys[i]);
            ASSERT_NE(f, nullptr) << keys[i];
            EXPECT_EQ(f->data, std::to_string(i));
            hits.insert(f);
        }
        // As many distinct entries as keys means that no two keys share a slot.
        EXPECT_EQ(hits.size(), count);
        // An unknown path also hashes to some slot, so rejecting these near misses takes a
        // comparison of the path itself, including its letter case.
        for (std::string other : {"/", "", "/guide/pic-1.pn", "/assets/x0.js/", "/ASSETS/x0.js"})
            EXPECT_EQ(t.table.find(other), nullptr) << other;
    }
}

// No keys is a success with no displacements, whereas a repeated key is an error, since equal
// paths hash alike under any hash key.
TEST(PerfectHash, EmptyTablesAndRepeatedKeys) {
    auto empty = packer::build_perfect_hash({});
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->displacements.empty());
    EXPECT_EQ(shell::AssetTable{}.find("/desktop.html"), nullptr);
    EXPECT_TRUE(shell::AssetTable{}.policy_hashes("/desktop.html").empty());

    auto repeated = packer::build_perfect_hash({"/a", "/b", "/a"});
    ASSERT_FALSE(repeated.ok());
    EXPECT_EQ(repeated.error(), "a path occurs twice");
}

TEST(PerfectHash, SameKeysGiveTheSameTable) {
    const std::vector<std::string> keys = {"/desktop.html", "/guide.html", "/favicon.svg"};
    auto a = packer::build_perfect_hash(keys);
    auto b = packer::build_perfect_hash(keys);
    ASSERT_TRUE(a.ok() && b.ok());
    // Nothing random may enter the search, or the generated table would differ between builds of
    // the same page.
    EXPECT_EQ(a->key, b->key);
    EXPECT_EQ(a->slots, b->slots);
}

}  // namespace
