// Method ids, the two markers of an installed method, and the list of installed
// methods that the removal relies on.

#include "addons/installed_methods.h"

#include <gtest/gtest.h>

#include <fstream>
#include <utility>
#include <vector>

#include "addons/as_nobody.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using larkspire::installed_methods;
using larkspire::method_installed;
using larkspire::valid_method_id;

namespace {

// Both markers of a method.
void install(const fs::path& data, const std::string& id) {
    touch(data / "v" / id / "bin" / "python");
    touch(data / "r" / id / "adapter.py");
}

}  // namespace

TEST(MethodId, Rule) {
    const struct {
        std::string id;
        bool valid;
    } cases[] = {
        {"ab", true},           {"a", false},          {"", false},
        {std::string(32, 'm'), true}, {std::string(33, 'm'), false},
        {"m2024", true},        {"mist", true},        {"2mist", false},
        {"Mist", false},        {"miSt", false},       {"anti-prompt", false},
        {"anti_prompt", false}, {"mi.st", false},      {"mi st", false},
        {"mi/st", false},       {"..", false},         {"\xC3\xA9mist", false},
        {"mist\xC3\xA9", false}, {std::string("mi\0st", 5), false},
    };
    for (const auto& c : cases) EXPECT_EQ(valid_method_id(c.id), c.valid) << c.id;
}

TEST(MethodInstalled, NeedsBothMarkersAsFiles) {
    TempDir dir;
    const fs::path data = dir / "a";
    install(data, "full");
    touch(data / "v" / "envonly" / "bin" / "python");
    touch(data / "r" / "codeonly" / "adapter.py");
    fs::create_directories(data / "v" / "folders" / "bin" / "python");
    fs::create_directories(data / "r" / "folders" / "adapter.py");
    touch(data / "v" / "linked" / "real-python");
    fs::create_directories(data / "v" / "linked" / "bin");
    fs::create_symlink("../real-python", data / "v" / "linked" / "bin" / "python");  // as a venv has it
    touch(data / "r" / "linked" / "adapter.py");
    fs::create_directories(data / "v" / "dangling" / "bin");
    fs::create_symlink("missing", data / "v" / "dangling" / "bin" / "python");
    touch(data / "r" / "dangling" / "adapter.py");

    const struct {
        const char* id;
        bool installed;
    } cases[] = {
        {"full", true},     {"envonly", false}, {"codeonly", false}, {"folders", false},
        {"linked", true},   {"dangling", false}, {"absent", false},
    };
    for (const auto& c : cases) EXPECT_EQ(method_installed(data, c.id), c.installed) << c.id;
    EXPECT_FALSE(method_installed(dir / "missing", "full"));
}

// What the removal can remove is what counts: a method's own folder may be a
// link (it is removed as one), but a `v` or `r` moved away and linked back holds
// nothing of the data folder.
TEST(MethodInstalled, LinksOutOfTheDataFolder) {
    TempDir dir;
    install(dir / "elsewhere", "mist");
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links;  // (name in the data folder, target below elsewhere)
        bool installed;
    } cases[] = {
        {"the method's own folders are links", {{"v/mist", "v/mist"}, {"r/mist", "r/mist"}}, true},
        {"v is a link", {{"v", "v"}, {"r/mist", "r/mist"}}, false},
        {"r is a link", {{"v/mist", "v/mist"}, {"r", "r"}}, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        const fs::path data = dir / ("a" + std::to_string(n++));
        for (const auto& [name, target] : c.links) {
            fs::create_directories((data / name).parent_path());
            fs::create_directory_symlink(dir / "elsewhere" / target, data / name);
        }
        EXPECT_EQ(method_installed(data, "mist"), c.installed) << c.what;
    }
}

TEST(InstalledMethods, ListsCompleteMethodsSorted) {
    TempDir dir;
    const fs::path data = dir / "a";
    for (const char* id : {"mistb", "mist", "mist2", "ab"}) install(data, id);
    touch(data / "v" / "halfway" / "bin" / "python");  // no adapter
    install(data, "Upper");
    install(data, "with-hyphen");
    touch(data / "v" / "fileid");  // a file named like a method
    touch(data / "r" / "fileid" / "adapter.py");

    auto ids = installed_methods(data);
    ASSERT_TRUE(ids.ok()) << ids.error();
    EXPECT_EQ(*ids, (std::vector<std::string>{"ab", "mist", "mist2", "mistb"}));
}

TEST(InstalledMethods, NoneWhereNothingCanBeInstalled) {
    TempDir dir;
    touch(dir / "vfile" / "v");
    fs::create_directories(dir / "nov");
    for (const fs::path& data : {dir / "missing", dir / "nov", dir / "vfile"}) {
        auto ids = installed_methods(data);
        ASSERT_TRUE(ids.ok()) << data << ": " << ids.error();
        EXPECT_TRUE(ids->empty()) << data;
    }
}

// Not being able to tell is not "none left": the removal would then delete the
// whole data folder with every other method in it.
TEST(InstalledMethods, FailsWhenItCannotTell) {
    TempDir dir;
    const fs::path linked = dir / "linked";
    install(dir / "elsewhere", "mist");
    fs::create_directories(linked);
    fs::create_directory_symlink(dir / "elsewhere" / "v", linked / "v");
    auto ids = installed_methods(linked);
    ASSERT_FALSE(ids.ok());
    EXPECT_EQ(ids.error(), "Too many levels of symbolic links (os error 40)");
    const fs::path linked_r = dir / "linked-r";
    install(linked_r, "glaze");
    fs::create_directory_symlink(dir / "elsewhere" / "r", linked_r / "r2");
    fs::remove_all(linked_r / "r");
    fs::rename(linked_r / "r2", linked_r / "r");
    EXPECT_EQ(installed_methods(linked_r).error(), "Too many levels of symbolic links (os error 40)");

    if (!can_act_as_nobody()) return;
    const fs::path locked = dir / "locked";
    install(locked, "mist");
    give_to_nobody(dir.path());
    const auto listing = [&] {
        auto listed = installed_methods(locked);
        return listed.ok() ? std::string("listed") : listed.error();
    };
    chmod((locked / "v").c_str(), 0311);  // may not be listed
    EXPECT_EQ(as_nobody(listing), "Permission denied (os error 13)");
    chmod((locked / "v").c_str(), 0755);
    chmod((locked / "r" / "mist").c_str(), 0);  // a marker that cannot be queried
    EXPECT_EQ(as_nobody(listing), "Permission denied (os error 13)");
    EXPECT_EQ(as_nobody([&] { return std::string(method_installed(locked, "mist") ? "yes" : "no"); }), "no");
}
