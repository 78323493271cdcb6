/*
 * Builds a small tree on disk, grants one whole tree, one folder without its subfolders and one
 * single file, then asks the scope about paths in and around them. Folders, files and the link are
 * made before the grants, and the root is canonical so that expected paths hold no links of their
 * own.
 */
#include "shell/asset_scope.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace fs = std::filesystem;

TEST(AssetScope, TreesFoldersAndSingleFiles) {
    TempDir tmp;
    const fs::path root = fs::canonical(tmp.path());
    fs::create_directories(root / "cache/thumbs");
    fs::create_directories(root / "dropped/sub");
    fs::create_directories(root / "pics");
    for (auto p : {"cache/thumbs/a.jpg", "dropped/x.png", "dropped/sub/y.png", "pics/one.png", "pics/two.png"})
        std::ofstream(root / p) << "x";
    fs::create_symlink(root / "pics/two.png", root / "cache/link-to-two.png");

    shell::AssetScope scope;
    scope.allow_tree(root / "cache");
    scope.allow_folder_files(root / "dropped");
    ASSERT_TRUE(scope.allow_file(root / "pics/one.png").ok());
    // A relative path is refused as a grant, and the table's last row shows it refused as a
    // question too.
    EXPECT_FALSE(scope.allow_file("pics/one.png").ok());

    struct Case { fs::path path; bool allowed; } cases[] = {
        {root / "cache/thumbs/a.jpg", true},
        {root / "cache/not-yet-there.jpg", true},
        {root / "dropped/x.png", true},
        {root / "dropped/sub/y.png", false},          // a dropped folder without its subfolders
        {root / "pics/one.png", true},
        {root / "pics/two.png", false},
        {root / "pics/../pics/one.png", true},
        {root / "cache/../pics/two.png", false},      // ".." leaves the tree
        {root / "cache/link-to-two.png", false},      // a link inside that points outside
        {"pics/one.png", false},
    };
    for (const auto& c : cases) EXPECT_EQ(scope.is_allowed(c.path), c.allowed) << c.path;
}
