// Folders held by a live owner, and tidying a shared parent around them without
// ever reaching through a link.

#include "platform/folder_claim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "support/held_folder.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// The names this test's program gives its folders.
bool ours(std::string_view name) { return name.starts_with("job-"); }

// Creates the missing parents first, so a test can plant a file at any depth in one call.
void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// A missing file reads as an empty string, so a lost file shows up as a failed comparison and not
// as an exception.
std::string read(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every path below `root` (links not followed), relative to it, sorted.
std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> out;
    std::error_code ec;
    // The error_code forms keep the walk from throwing: a root that does not exist gives an empty
    // list, and an error on the way ends the walk with what was found so far. A link is listed by
    // its own name but not entered.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        out.push_back(it->path().lexically_relative(root).string());
    // Directory order is unspecified; sorting lets the result be compared with a fixed list.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(FolderClaim, OneOwnerAtATime) {
    TempDir tmp;
    // `cache` does not exist yet either, so asking for the folder to be made has to create both
    // levels.
    auto jobs = lk::open_own_folder(tmp / "cache", "jobs", true);
    ASSERT_TRUE(jobs.ok()) << jobs.error();
    auto first = lk::claim_folder(*jobs, "a");
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(first->path(), tmp / "cache" / "jobs" / "a");
    EXPECT_TRUE(fs::is_directory(tmp / "cache" / "jobs" / "a"));
    // The first claim is still alive, so even the same process is refused a second one. Error 11
    // is EAGAIN on Linux: the call gives up at once and does not wait for the owner.
    auto second = lk::claim_folder(*jobs, "a");
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), "Resource temporarily unavailable (os error 11)");

    write(tmp / "cache" / "jobs" / "a" / "out" / "work", "x");
    first->remove_contents();
    // Emptying the folder spares `.claim`, the marker inside it, and the folder itself. Only
    // remove() below takes those away too.
    EXPECT_EQ(tree(tmp / "cache" / "jobs" / "a"), std::vector<std::string>{".claim"});
    write(tmp / "cache" / "jobs" / "a" / "work", "x");
    first->remove();
    EXPECT_FALSE(fs::exists(tmp / "cache" / "jobs" / "a"));
    // The name is free again as soon as remove() has run, although `first` is still in scope.
    EXPECT_TRUE(lk::claim_folder(*jobs, "a").ok());
}

// A claimed folder whose insides are links, or that is a link itself: only the
// links go, never what they lead to.
TEST(FolderClaim, ClaimingAndRemovingNeverFollowALink) {
    TempDir tmp;
    write(tmp / "precious" / "album1" / "photo.txt", "one");
    auto jobs = lk::open_own_folder(tmp / "cache", "jobs", true);
    ASSERT_TRUE(jobs.ok()) << jobs.error();

    // The link leads to a real folder, so a claim that followed it would succeed and put its
    // marker among the precious files. Error 20 is ENOTDIR: the link itself is judged, not its
    // target.
    fs::create_directory_symlink(tmp / "precious", tmp / "cache" / "jobs" / "job-link");
    auto through_link = lk::claim_folder(*jobs, "job-link");
    ASSERT_FALSE(through_link.ok());
    EXPECT_EQ(through_link.error(), "Not a directory (os error 20)");

    auto claim = lk::claim_folder(*jobs, "job-1");
    ASSERT_TRUE(claim.ok()) << claim.error();
    fs::create_directories(tmp / "cache" / "jobs" / "job-1" / "out");
    // One link to a folder deep inside and one to a file at the top, so that emptying meets both
    // kinds at different depths.
    fs::create_directory_symlink(tmp / "precious", tmp / "cache" / "jobs" / "job-1" / "out" / "folder-link");
    fs::create_symlink(tmp / "precious" / "album1" / "photo.txt", tmp / "cache" / "jobs" / "job-1" / "file-link");
    claim->remove_contents();
    // Planted after the emptying, so that remove() has a link of its own to deal with.
    fs::create_directory_symlink(tmp / "precious" / "album1", tmp / "cache" / "jobs" / "job-1" / "tmp");
    claim->remove();
    EXPECT_FALSE(fs::exists(tmp / "cache" / "jobs" / "job-1"));
    // The exact list also shows that the refused claim left no `.claim` behind in the target.
    EXPECT_EQ(tree(tmp / "precious"), (std::vector<std::string>{"album1", "album1/photo.txt"}));
    EXPECT_EQ(read(tmp / "precious" / "album1" / "photo.txt"), "one");
}

// A shared folder that is a link is not used: it is moved aside, with its
// target as it was, and a fresh folder takes its place when one is wanted.
TEST(FolderClaim, AnOwnFolderThatIsALinkIsMovedAside) {
    struct Case {
        const char* what;
        // False is how a tidy opens the folder: with nothing there to clean, it does not want one
        // created.
        bool make;
        // Puts a folder at `jobs.moved-aside` beforehand, so the link has nowhere to go.
        bool aside_taken;
        std::string error;  // empty: opened
    } cases[] = {
        {"made when wanted", true, false, ""},
        {"only moved aside by a tidy", false, false, "No such file or directory (os error 2)"},
        {"the name aside is taken", true, true, "is a link, and it could not be moved aside: File exists (os error 17)"},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        write(tmp / "precious" / "job-1" / "photo.txt", "one");
        fs::create_directories(tmp / "cache");
        fs::create_directory_symlink(tmp / "precious", tmp / "cache" / "jobs");
        // What already has that name must not be replaced, so opening fails with error 17, EEXIST,
        // even though a folder was wanted.
        if (c.aside_taken) fs::create_directories(tmp / "cache" / "jobs.moved-aside");

        auto jobs = lk::open_own_folder(tmp / "cache", "jobs", c.make);
        if (c.error.empty()) {
            ASSERT_TRUE(jobs.ok()) << c.what << ": " << jobs.error();
            EXPECT_EQ(jobs->path, tmp / "cache" / "jobs") << c.what;
            EXPECT_FALSE(fs::is_symlink(tmp / "cache" / "jobs")) << c.what;
            // An empty folder proves it is a new one; seen through the old link, `job-1` would be
            // listed here.
            EXPECT_TRUE(fs::is_empty(tmp / "cache" / "jobs")) << c.what;
        } else {
            ASSERT_FALSE(jobs.ok()) << c.what;
            // Only part of the message is compared, so the text around it, such as a path, may
            // vary.
            EXPECT_NE(jobs.error().find(c.error), std::string::npos) << c.what << ": " << jobs.error();
        }
        // The link itself was renamed: it is still a link and leads where it did before.
        if (!c.aside_taken) {
            EXPECT_TRUE(fs::is_symlink(tmp / "cache" / "jobs.moved-aside")) << c.what;
            EXPECT_EQ(fs::read_symlink(tmp / "cache" / "jobs.moved-aside"), tmp / "precious") << c.what;
        }
        EXPECT_EQ(tree(tmp / "precious"), (std::vector<std::string>{"job-1", "job-1/photo.txt"})) << c.what;
    }

    // A plain file in the folder's place is treated differently from a link: it is not moved
    // aside, and opening is refused even when a folder is wanted.
    TempDir tmp;
    write(tmp / "cache" / "jobs", "a file");
    auto file = lk::open_own_folder(tmp / "cache", "jobs", true);
    ASSERT_FALSE(file.ok());
    EXPECT_EQ(file.error(), (tmp / "cache" / "jobs").string() + " is not a folder");
}

// One tidy of a shared parent, case by case: what is in the parent (and beside
// it) before, and what is left after.
TEST(FolderClaim, TidyingRemovesOnlyUnheldFoldersOfOurNames) {
    struct Case {
        const char* what;
        // Builds the starting state inside an empty temporary folder; the parent to tidy is
        // `cache/jobs` below it.
        std::function<void(const fs::path& root)> setup;
        std::vector<std::string> left;  // below root, after the tidy
    };
    // `job-9` carries a name of ours on purpose: a tidy that went through a link to `precious`
    // would take it for a stale job and delete it.
    const auto precious = [](const fs::path& root) {
        write(root / "precious" / "album1" / "photo.txt", "one");
        write(root / "precious" / "album2" / "photo.txt", "two");
        write(root / "precious" / "job-9" / "photo.txt", "nine");
    };
    // Folders are listed as well as files, because tree() reports both.
    const std::vector<std::string> precious_tree = {"precious",        "precious/album1", "precious/album1/photo.txt",
                                                    "precious/album2", "precious/album2/photo.txt", "precious/job-9",
                                                    "precious/job-9/photo.txt"};
    // Joins a case's own paths with the untouched precious ones and sorts again, since tree()
    // returns a single sorted list.
    const auto with_precious = [&](std::vector<std::string> more) {
        more.insert(more.end(), precious_tree.begin(), precious_tree.end());
        std::sort(more.begin(), more.end());
        return more;
    };
    const Case cases[] = {
        {"an unheld folder of ours goes with everything in it",
         [](const fs::path& root) { write(root / "cache/jobs/job-1/out/tmp/file", "x"); },
         {"cache", "cache/jobs"}},
        {"what a stopped tidy left goes",
         [](const fs::path& root) { write(root / "cache/jobs/job-1.removing/file", "x"); },
         {"cache", "cache/jobs"}},
        {"a folder of another name stays",
         [](const fs::path& root) {
             // Names are matched with case, so `Job-1` is not ours. `photos.removing` shows that
             // the suffix alone is not enough: the name in front of it has to be ours too.
             write(root / "cache/jobs/photos/file", "x");
             write(root / "cache/jobs/Job-1/file", "x");
             write(root / "cache/jobs/photos.removing/file", "x");
         },
         {"cache", "cache/jobs", "cache/jobs/Job-1", "cache/jobs/Job-1/file", "cache/jobs/photos",
          "cache/jobs/photos.removing", "cache/jobs/photos.removing/file", "cache/jobs/photos/file"}},
        {"a file of our name stays", [](const fs::path& root) { write(root / "cache/jobs/job-1", "x"); },
         {"cache", "cache/jobs", "cache/jobs/job-1"}},
        {"the parent is a link: it is moved aside and nothing in its target is touched",
         [&](const fs::path& root) {
             precious(root);
             fs::create_directories(root / "cache");
             // Read through this link, the parent would seem to hold `job-9`, an unheld folder
             // with a name of ours.
             fs::create_directory_symlink(root / "precious", root / "cache/jobs");
         },
         with_precious({"cache", "cache/jobs.moved-aside"})},
        {"a link of our name to a folder stays, and so does its target",
         [&](const fs::path& root) {
             precious(root);
             fs::create_directories(root / "cache/jobs");
             // Both names pass the filter, the second as the leftover of a stopped tidy, yet
             // neither is a folder itself. Such links are left in place, neither followed nor
             // removed.
             fs::create_directory_symlink(root / "precious", root / "cache/jobs/job-1");
             fs::create_directory_symlink(root / "precious", root / "cache/jobs/job-2.removing");
         },
         with_precious({"cache", "cache/jobs", "cache/jobs/job-1", "cache/jobs/job-2.removing"})},
        {"links inside an unheld folder go as links; their targets stay",
         [&](const fs::path& root) {
             precious(root);
             fs::create_directories(root / "cache/jobs/job-1/out/deep");
             // Links at two depths, to folders and to a file, so each way of removing an entry
             // meets one.
             fs::create_directory_symlink(root / "precious", root / "cache/jobs/job-1/out/deep/folder");
             fs::create_directory_symlink(root / "precious/album1", root / "cache/jobs/job-1/tmp");
             fs::create_symlink(root / "precious/album2/photo.txt", root / "cache/jobs/job-1/file");
             // Without write permission on `out`, an ordinary user cannot unlink `deep` from it.
             // The tidy is still expected to clear the whole job folder.
             fs::permissions(root / "cache/jobs/job-1/out", fs::perms::owner_read | fs::perms::owner_exec);
         },
         with_precious({"cache", "cache/jobs"})},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        c.setup(tmp.path());
        auto jobs = lk::open_own_folder(tmp / "cache", "jobs", false);
        // Opening fails when the parent was a link, because it has been moved aside and no new
        // folder was asked for. There is then nothing to tidy, and that is the expected outcome.
        if (jobs) lk::remove_unclaimed_folders(*jobs, ours);
        // The whole root is compared, not just `jobs`, so damage beside the parent would show as
        // well.
        EXPECT_EQ(tree(tmp.path()), c.left) << c.what;
        if (fs::exists(tmp / "precious")) {
            // tree() compares names only; reading the files shows that their contents survived
            // too.
            EXPECT_EQ(read(tmp / "precious" / "album1" / "photo.txt"), "one") << c.what;
            EXPECT_EQ(read(tmp / "precious" / "job-9" / "photo.txt"), "nine") << c.what;
        }
    }
}

TEST(FolderClaim, TidyingLeavesHeldFoldersAlone) {
    TempDir tmp;
    auto jobs = lk::open_own_folder(tmp / "cache", "jobs", true);
    ASSERT_TRUE(jobs.ok()) << jobs.error();
    // Three folders with names of ours: one claimed here, one claimed through the helper, and
    // `job-gone`, which was never claimed. Only the last may go in the first tidy.
    auto held_here = lk::claim_folder(*jobs, "job-here");
    ASSERT_TRUE(held_here.ok()) << held_here.error();
    write(tmp / "cache" / "jobs" / "job-here" / "out" / "file", "x");
    auto held_elsewhere = hold_folder_elsewhere(tmp / "cache" / "jobs" / "job-there");
    ASSERT_TRUE(held_elsewhere);
    write(tmp / "cache" / "jobs" / "job-gone" / "file", "x");

    lk::remove_unclaimed_folders(*jobs, ours);
    // The held folders keep their contents as well as their `.claim` markers.
    EXPECT_EQ(tree(tmp / "cache" / "jobs"), (std::vector<std::string>{"job-here", "job-here/.claim", "job-here/out",
                                                                      "job-here/out/file", "job-there",
                                                                      "job-there/.claim"}));

    // once its owner is gone, a folder is stale like any other
    held_elsewhere->end();
    // The tidy must not start before the other owner has ended, or the folder could still count as
    // held and stay.
    ASSERT_TRUE(held_elsewhere->wait().ok());
    held_elsewhere.reset();
    lk::remove_unclaimed_folders(*jobs, ours);
    EXPECT_FALSE(fs::exists(tmp / "cache" / "jobs" / "job-there"));
    // The claim taken here has outlived both tidies, so its folder is still untouched.
    EXPECT_TRUE(fs::exists(tmp / "cache" / "jobs" / "job-here" / "out" / "file"));
}
