// Folders held by a live owner, and tidying a shared parent around them.

#include "platform/folder_claim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "support/held_folder.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

TEST(FolderClaim, OneOwnerAtATime) {
    TempDir tmp;
    auto first = lk::claim_folder(tmp / "jobs" / "a");
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_TRUE(fs::is_directory(tmp / "jobs" / "a"));
    auto second = lk::claim_folder(tmp / "jobs" / "a");
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), "Resource temporarily unavailable (os error 11)");

    std::ofstream(tmp / "jobs" / "a" / "work") << "x";
    first->remove();
    EXPECT_FALSE(fs::exists(tmp / "jobs" / "a"));
    EXPECT_TRUE(lk::claim_folder(tmp / "jobs" / "a").ok());
}

TEST(FolderClaim, TidyingRemovesOnlyWhatNobodyHolds) {
    TempDir tmp;
    const fs::path c = tmp / "c";
    for (const char* left : {"install-mist.aaa", "install-glaze.bbb", "other"}) {
        fs::create_directories(c / left / "venv");
        std::ofstream(c / left / "venv" / "file") << "x";
    }
    std::ofstream(c / "install-file") << "a file, not a folder";
    fs::create_directories(tmp / "elsewhere");
    fs::create_directory_symlink(tmp / "elsewhere", c / "install-link");
    auto ours = lk::claim_folder(c / "install-mist.ours");
    ASSERT_TRUE(ours.ok());
    auto theirs = hold_folder_elsewhere(c / "install-mist.theirs");
    ASSERT_TRUE(theirs);

    lk::remove_unclaimed_folders(c, "install-");
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(c)) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"install-file", "install-link", "install-mist.ours",
                                              "install-mist.theirs", "other"}));
    EXPECT_TRUE(fs::exists(tmp / "elsewhere"));

    // once its owner is gone, a folder is stale like any other
    theirs->end();
    ASSERT_TRUE(theirs->wait().ok());
    theirs.reset();
    lk::remove_unclaimed_folders(c, "install-");
    EXPECT_FALSE(fs::exists(c / "install-mist.theirs"));
    EXPECT_TRUE(fs::exists(c / "install-mist.ours"));
}
