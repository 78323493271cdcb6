// Removing a method on real folder trees: what goes, what stays, and that
// nothing outside the data folder is ever touched.

#include "addons/method_removal.h"

#include <gtest/gtest.h>
#include <fstream>

#include "addons/as_nobody.h"
#include "support/files.h"
#include "support/held_folder.h"
#include "support/temp_dir.h"
#include "platform/json.h"

namespace fs = std::filesystem;
using larkspire::remove_method;
using lk::Json;

namespace {

// Both markers of a method and a file of its environment.
void install_with_library(const fs::path& data, const std::string& id) {
    touch(data / "v" / id / "bin" / "python");
    touch(data / "v" / id / "lib" / "site.py");
    touch(data / "r" / id / "adapter.py");
}

bool present(const fs::path& p) { return fs::symlink_status(p).type() != fs::file_type::not_found; }

// Mist and PhotoGuard share a model; each has one of its own.
const Json model_lock = {{"files", Json::array({
    {{"repo", "org/shared"}, {"methods", {"mist", "photoguard"}}},
    {{"repo", "org/mistonly"}, {"methods", {"mist"}}},
    {{"dest", "weights/mist.bin"}, {"methods", {"mist"}}},
    {{"repo", "org/guardonly"}, {"methods", {"photoguard"}}},
})}};

// A data folder at <tmp>/Larkspire/a with both methods and their models.
struct Tree {
    TempDir tmp;
    fs::path data = tmp / "Larkspire" / "a";
    fs::path hub = data / "m" / "hf" / "hub";
    Tree() {
        install_with_library(data, "mist");
        install_with_library(data, "photoguard");
        for (const char* repo : {"models--org--shared", "models--org--mistonly", "models--org--guardonly"})
            touch(hub / repo / "snapshots" / "abc" / "model.safetensors");
        touch(data / "m" / "weights" / "mist.bin");
        touch(data / "c" / "cache.bin");
    }
};

std::string outcome(const lk::Status& s) { return s.ok() ? "ok" : s.error(); }

}  // namespace

TEST(MethodRemoval, OtherMethodsKeepTheirFilesAndSharedModels) {
    Tree t;
    EXPECT_EQ(outcome(remove_method(t.data, "mist", model_lock)), "ok");
    EXPECT_FALSE(present(t.data / "v" / "mist"));
    EXPECT_FALSE(present(t.data / "r" / "mist"));
    EXPECT_FALSE(present(t.hub / "models--org--mistonly"));
    EXPECT_FALSE(present(t.data / "m" / "weights" / "mist.bin"));
    EXPECT_TRUE(present(t.data / "m" / "weights"));
    EXPECT_TRUE(present(t.hub / "models--org--shared" / "snapshots" / "abc" / "model.safetensors"));
    EXPECT_TRUE(present(t.hub / "models--org--guardonly"));
    EXPECT_TRUE(present(t.data / "v" / "photoguard" / "bin" / "python"));
    EXPECT_TRUE(present(t.data / "r" / "photoguard" / "adapter.py"));
    EXPECT_TRUE(present(t.data / "c" / "cache.bin"));

    // Again: nothing more goes.
    EXPECT_EQ(outcome(remove_method(t.data, "mist", model_lock)), "ok");
    EXPECT_TRUE(present(t.hub / "models--org--shared"));
    EXPECT_TRUE(present(t.data / "v" / "photoguard" / "bin" / "python"));
}

// The removed method's installation log and the scratch folders of stopped
// installations go with a removal too, unless a live installer holds one.
TEST(MethodRemoval, WhatStoppedInstallationsLeftGoes) {
    Tree t;
    std::ofstream(t.data / "install-mist.log") << "pip said";
    std::ofstream(t.data / "install-photoguard.log") << "pip said";
    fs::create_directories(t.data / "c" / "install-mist.St4le0" / "venv");
    auto live = hold_folder_elsewhere(t.data / "c" / "install-glaze.L1ve00");
    ASSERT_TRUE(live);
    EXPECT_EQ(outcome(remove_method(t.data, "mist", model_lock)), "ok");
    EXPECT_FALSE(present(t.data / "c" / "install-mist.St4le0"));
    EXPECT_TRUE(present(t.data / "c" / "install-glaze.L1ve00"));
    EXPECT_TRUE(present(t.data / "c" / "cache.bin"));
    EXPECT_FALSE(present(t.data / "install-mist.log"));
    EXPECT_TRUE(present(t.data / "install-photoguard.log"));
    live->end();
}

TEST(MethodRemoval, LastMethodTakesTheWholeDataFolder) {
    Tree t;
    install_with_library(t.data, "antiprompt");
    fs::remove(t.data / "r" / "antiprompt" / "adapter.py");  // never completed: does not keep the folder
    fs::remove_all(t.data / "v" / "photoguard");
    EXPECT_EQ(outcome(remove_method(t.data, "mist", model_lock)), "ok");
    EXPECT_FALSE(present(t.data));
    EXPECT_TRUE(fs::is_directory(t.tmp / "Larkspire"));
    // Running again finds nothing to do and creates nothing.
    EXPECT_EQ(outcome(remove_method(t.data, "mist", model_lock)), "ok");
    EXPECT_FALSE(present(t.data));
}

TEST(MethodRemoval, MissingPiecesAreSkipped) {
    {  // no data folder at all
        TempDir tmp;
        const fs::path data = tmp / "Larkspire" / "a";
        EXPECT_EQ(outcome(remove_method(data, "mist", model_lock)), "ok");
        EXPECT_FALSE(present(tmp / "Larkspire"));
    }
    {  // the method is not installed, another one is: its own models still go
        Tree t;
        fs::remove_all(t.data / "v" / "mist");
        fs::remove_all(t.data / "r" / "mist");
        EXPECT_EQ(outcome(remove_method(t.data, "mist", model_lock)), "ok");
        EXPECT_FALSE(present(t.hub / "models--org--mistonly"));
        EXPECT_TRUE(present(t.hub / "models--org--shared"));
    }
    {  // only the code folder is there; a listed model path is missing
        Tree t;
        fs::remove_all(t.data / "v" / "mist");
        fs::remove_all(t.hub / "models--org--mistonly");
        EXPECT_EQ(outcome(remove_method(t.data, "mist", model_lock)), "ok");
        EXPECT_FALSE(present(t.data / "r" / "mist"));
        EXPECT_FALSE(present(t.data / "m" / "weights" / "mist.bin"));
    }
    {  // the lock lists nothing: only the method's own folders go
        Tree t;
        EXPECT_EQ(outcome(remove_method(t.data, "mist", Json::object())), "ok");
        EXPECT_FALSE(present(t.data / "v" / "mist"));
        EXPECT_TRUE(present(t.hub / "models--org--mistonly"));
    }
}

TEST(MethodRemoval, FileWhereTheFolderShouldBe) {
    Tree t;
    fs::remove_all(t.data / "v" / "mist");
    touch(t.data / "v" / "mist");
    EXPECT_EQ(outcome(remove_method(t.data, "mist", model_lock)), "could not remove mist: Not a directory (os error 20)");
    EXPECT_TRUE(fs::is_regular_file(t.data / "v" / "mist"));
    EXPECT_TRUE(present(t.data / "r" / "mist" / "adapter.py"));
    EXPECT_TRUE(present(t.hub / "models--org--mistonly"));
}

TEST(MethodRemoval, ReadOnlyFilesAndFoldersGo) {
    Tree t;
    const fs::path locked = t.data / "v" / "mist" / "lib" / "locked";
    touch(locked / "ro.py");
    chmod((locked / "ro.py").c_str(), 0444);
    chmod(locked.c_str(), 0555);
    chmod((t.data / "m" / "weights" / "mist.bin").c_str(), 0444);
    EXPECT_EQ(outcome(remove_method(t.data, "mist", model_lock)), "ok");
    EXPECT_FALSE(present(t.data / "v" / "mist"));
    EXPECT_FALSE(present(t.data / "m" / "weights" / "mist.bin"));
}

// Links are removed as links; what they point at stays, also when a folder on the
// way to a model file is a link.
TEST(MethodRemoval, NeverFollowsLinks) {
    Tree t;
    const fs::path outside = t.tmp / "outside";
    touch(outside / "keep.txt");
    touch(outside / "hub" / "models--org--mistonly" / "blob");
    touch(outside / "weights" / "mist.bin");
    touch(outside / "file.bin");

    fs::create_directory_symlink(outside, t.data / "v" / "mist" / "lib" / "to-outside");
    fs::create_symlink(outside / "file.bin", t.data / "r" / "mist" / "to-file");
    // The whole weights folder of the data folder is a link to a shared one.
    fs::remove_all(t.data / "m" / "weights");
    fs::create_directory_symlink(outside / "weights", t.data / "m" / "weights");
    // The hub cache of one model is a link.
    fs::remove_all(t.hub / "models--org--mistonly");
    fs::create_directory_symlink(outside / "hub" / "models--org--mistonly", t.hub / "models--org--mistonly");

    EXPECT_EQ(outcome(remove_method(t.data, "mist", model_lock)), "ok");
    EXPECT_FALSE(present(t.data / "v" / "mist"));
    EXPECT_FALSE(present(t.data / "r" / "mist"));
    EXPECT_FALSE(present(t.hub / "models--org--mistonly"));  // the link went
    EXPECT_TRUE(fs::is_symlink(t.data / "m" / "weights"));  // a folder on the way stays untouched
    EXPECT_TRUE(present(outside / "keep.txt"));
    EXPECT_TRUE(present(outside / "file.bin"));
    EXPECT_TRUE(present(outside / "weights" / "mist.bin"));
    EXPECT_TRUE(present(outside / "hub" / "models--org--mistonly" / "blob"));
}

TEST(MethodRemoval, MethodFoldersThatAreLinks) {
    Tree t;
    const fs::path outside = t.tmp / "outside";
    install_with_library(outside, "mist");
    fs::remove_all(t.data / "v" / "mist");
    fs::remove_all(t.data / "r" / "mist");
    fs::create_directory_symlink(outside / "v" / "mist", t.data / "v" / "mist");
    fs::create_directory_symlink(outside / "r" / "mist", t.data / "r" / "mist");
    EXPECT_EQ(outcome(remove_method(t.data, "mist", model_lock)), "ok");
    EXPECT_FALSE(present(t.data / "v" / "mist"));
    EXPECT_FALSE(present(t.data / "r" / "mist"));
    EXPECT_TRUE(present(outside / "v" / "mist" / "bin" / "python"));
    EXPECT_TRUE(present(outside / "r" / "mist" / "adapter.py"));
}

TEST(MethodRemoval, LastMethodWithLinkedFoldersLeavesTheirTargets) {
    Tree t;
    const fs::path shared = t.tmp / "shared-hf";
    touch(shared / "hub" / "models--org--other" / "blob");
    fs::remove_all(t.data / "m" / "hf");
    fs::create_directory_symlink(shared, t.data / "m" / "hf");
    fs::remove_all(t.data / "v" / "photoguard");
    EXPECT_EQ(outcome(remove_method(t.data, "mist", model_lock)), "ok");
    EXPECT_FALSE(present(t.data));
    EXPECT_TRUE(present(shared / "hub" / "models--org--other" / "blob"));
}

// When the methods left cannot be listed, "none left" would delete every other
// method with the data folder: the removal stops instead, before it has deleted
// anything, whether `v` or `r` was moved away and linked back.
TEST(MethodRemoval, UnlistableMethodsStopTheRemoval) {
    for (const char* moved : {"v", "r"}) {
        Tree t;
        const fs::path outside = t.tmp / "moved";
        fs::rename(t.data / moved, outside);
        fs::create_directory_symlink(outside, t.data / moved);
        EXPECT_EQ(outcome(remove_method(t.data, "mist", model_lock)),
                  "could not remove the add-on: Too many levels of symbolic links (os error 40)")
            << moved;
        EXPECT_TRUE(present(t.data / "v" / "photoguard" / "bin" / "python")) << moved;
        EXPECT_TRUE(present(t.data / "r" / "photoguard" / "adapter.py")) << moved;
        EXPECT_TRUE(present(t.data / "v" / "mist" / "bin" / "python")) << moved;
        EXPECT_TRUE(present(t.data / "r" / "mist" / "adapter.py")) << moved;
        EXPECT_TRUE(present(t.hub / "models--org--mistonly")) << moved;
        EXPECT_TRUE(present(t.data / "m" / "weights" / "mist.bin")) << moved;
    }
}

namespace {

std::string removal_as_nobody(const fs::path& data, const std::string& method) {
    return as_nobody([&] { return outcome(remove_method(data, method, model_lock)); });
}

}  // namespace

TEST(MethodRemoval, UnprivilegedFailuresAreReported) {
    if (!can_act_as_nobody()) GTEST_SKIP() << "needs root to act as another user";
    {  // a read-only folder in the tree is made writable and goes
        Tree t;
        const fs::path locked = t.data / "v" / "mist" / "lib" / "locked";
        touch(locked / "ro.py");
        give_to_nobody(t.tmp.path());
        chmod((locked / "ro.py").c_str(), 0444);
        chmod(locked.c_str(), 0555);
        chmod((t.data / "v" / "mist" / "lib").c_str(), 0);
        EXPECT_EQ(removal_as_nobody(t.data, "mist"), "ok");
        EXPECT_FALSE(present(t.data / "v" / "mist"));
    }
    {  // `v` cannot be listed: nothing of the other method goes
        Tree t;
        give_to_nobody(t.tmp.path());
        fs::remove_all(t.data / "v" / "mist");
        fs::remove_all(t.data / "r" / "mist");
        chmod((t.data / "v").c_str(), 0311);
        EXPECT_EQ(removal_as_nobody(t.data, "mist"), "could not remove the add-on: Permission denied (os error 13)");
        EXPECT_TRUE(present(t.data / "v" / "photoguard" / "bin" / "python"));
        EXPECT_TRUE(present(t.hub / "models--org--mistonly"));
    }
    {  // a model file that may not be removed ends the run; earlier ones are gone
        Tree t;
        give_to_nobody(t.tmp.path());
        (void)!lchown((t.data / "m" / "weights").c_str(), 0, 0);
        EXPECT_EQ(removal_as_nobody(t.data, "mist"), "could not remove a model file: Permission denied (os error 13)");
        EXPECT_FALSE(present(t.hub / "models--org--mistonly"));
        EXPECT_TRUE(present(t.data / "m" / "weights" / "mist.bin"));
    }
}
