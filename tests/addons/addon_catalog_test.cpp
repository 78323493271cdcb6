// The catalogue the page's GPU card shows: the lock's methods, installed marks,
// whether the methods are published, and the busy flag.

#include <gtest/gtest.h>

#include <map>

#include "addons/addon_commands.h"
#include "addons/addon_harness.h"
#include "platform/json.h"

using larkspire::addon_catalog;

TEST(AddonCatalog, ShippedFolderIsNotPublishedYet) {
    AddonHarness h(true, fs::path(LARKSPIRE_BUILD_DIR) / "addon");
    h.install("mist");
    auto catalog = addon_catalog(h.app);
    ASSERT_TRUE(catalog.ok()) << catalog.error();
    EXPECT_EQ((*catalog)["published"], false);
    EXPECT_EQ((*catalog)["supported"], true);
    EXPECT_EQ((*catalog)["installing"], false);
    std::vector<std::string> ids;
    for (const auto& m : (*catalog)["methods"]) {
        ids.push_back(m["id"]);
        // Only "mist" was installed above, so each other method must carry the mark as false, not
        // lack it.
        EXPECT_EQ(m["installed"], m["id"] == "mist") << m;
        for (const char* key : {"name", "bundle", "sha256", "license"}) EXPECT_TRUE(m[key].is_string()) << key << m;
        for (const char* key : {"bundleBytes", "wheelBytes", "weightBytes"})
            EXPECT_TRUE(m[key].is_number_unsigned()) << key << m;
        // The memory figure may be null, but the sizes above must be unsigned numbers.
        EXPECT_TRUE(m["vramGb"].is_number() || m["vramGb"].is_null()) << m;
        EXPECT_TRUE(m["licenses"].is_array()) << m;
        for (const auto& l : m["licenses"]) {
            EXPECT_TRUE(l["name"].is_string()) << l;
            EXPECT_EQ(l["url"].get<std::string>().rfind("https://", 0), 0u) << l;
        }
    }
    // The comparison covers order as well as content, so adding, removing or moving a method in
    // the shipped lock means changing this list.
    EXPECT_EQ(ids, (std::vector<std::string>{"antidreambooth", "mist", "photoguard", "antiprompt", "safespeech"}));
}

TEST(AddonCatalog, ElementsPassedOnWithTheirInstalledMark) {
    AddonHarness h;
    h.install("mist");
    // Each entry is a separate case: an unknown field, a mark already present in the lock, an id
    // in other letter case, an id that is not a string, a null, a repeated id and a bare string.
    h.write_addon_file("bundles.lock.json", Json{
        {"baseUrl", "https://bundles.example/"},
        {"methods", Json::array({
            {{"id", "mist"}, {"name", "Mist"}, {"extra", {1, 2}}},
            {{"id", "photoguard"}, {"installed", true}},
            {{"id", "MIST"}},
            {{"id", 7}},
            nullptr,
            {{"id", "mist"}, {"name", "Mist again"}},
            "bare",
        })},
    });
    // Set by hand, so the busy flag is tested without an installation running.
    h.addon->installing = true;
    auto catalog = addon_catalog(h.app);
    ASSERT_TRUE(catalog.ok()) << catalog.error();
    // The mark comes from the disk and overrides the lock's own: "photoguard" claims true and gets
    // false. Ids match by exact case, and a repeated id is marked both times. Null turns into an
    // object holding just the mark, while the bare string passes unchanged.
    const Json expected_methods = Json::array({
        {{"id", "mist"}, {"name", "Mist"}, {"extra", {1, 2}}, {"installed", true}},
        {{"id", "photoguard"}, {"installed", false}},
        {{"id", "MIST"}, {"installed", false}},
        {{"id", 7}, {"installed", false}},
        {{"installed", false}},
        {{"id", "mist"}, {"name", "Mist again"}, {"installed", true}},
        "bare",
    });
    EXPECT_EQ((*catalog)["methods"], expected_methods);
    EXPECT_EQ((*catalog)["published"], true);
    EXPECT_EQ((*catalog)["installing"], true);
    // Pins the order of the keys in the text, which comparing JSON values would not show:
    // "installing" comes first, then "methods".
    EXPECT_EQ(catalog->dump().substr(0, 25), R"({"installing":true,"metho)");
}

// The catalogue and the removal agree: a method whose environments folder was
// moved to another disk and linked back is not shown as installed, and a
// removal of it changes nothing; one whose own folder is a link is installed,
// and removing it removes the link.
TEST(AddonCatalog, AgreesWithTheRemovalAboutLinks) {
    AddonHarness h;
    h.publish({"mist", "glaze"});
    h.install("mist");
    h.install("glaze");
    h.write_addon_file("models.lock.json", Json::object());
    const fs::path moved = h.path("other disk");
    fs::create_directories(moved);
    // First case: only the method's own folder moves away and is linked back, which leaves its
    // mark true.
    fs::rename(h.data() / "v" / "glaze", moved / "glaze");
    fs::create_directory_symlink(moved / "glaze", h.data() / "v" / "glaze");
    auto installed = [&] {
        std::map<std::string, bool> marks;
        const auto catalog = addon_catalog(h.app);
        for (const auto& m : catalog->at("methods")) marks[m["id"]] = m["installed"];
        return marks;
    };
    EXPECT_EQ(installed(), (std::map<std::string, bool>{{"glaze", true}, {"mist", true}}));

    // Second case: now the parent "v" is the link. The files can still be reached through it, yet
    // both marks turn false.
    fs::rename(h.data() / "v", moved / "v");
    fs::create_directory_symlink(moved / "v", h.data() / "v");
    EXPECT_EQ(installed(), (std::map<std::string, bool>{{"glaze", false}, {"mist", false}}));
    auto refused = h.call(larkspire::addon_remove, "addon_remove", Json{{"method", "mist"}});
    // Error 40 is Linux's ELOOP, so the expected text is tied to that system.
    EXPECT_EQ(refused->error(), "could not remove the add-on: Too many levels of symbolic links (os error 40)");
    // The adapter lies outside "v"; its presence shows that the refused removal did not delete
    // that part first.
    EXPECT_TRUE(fs::exists(h.data() / "r" / "mist" / "adapter.py"));

    // `fs::remove` deletes the link and not the folder behind it. It has to go first to free the
    // name for the real folder.
    fs::remove(h.data() / "v");
    fs::rename(moved / "v", h.data() / "v");
    auto removed = h.call(larkspire::addon_remove, "addon_remove", Json{{"method", "glaze"}});
    EXPECT_TRUE(removed->ok()) << removed->error();
    EXPECT_FALSE(fs::exists(h.data() / "v" / "glaze"));
    // The interpreter behind the link survives, so the removal did not follow the link into the
    // other folder.
    EXPECT_TRUE(fs::exists(moved / "glaze" / "bin" / "python"));
    EXPECT_EQ(installed(), (std::map<std::string, bool>{{"glaze", false}, {"mist", true}}));
}

TEST(AddonCatalog, LockShapesWithoutMethods) {
    // In turn: no methods, an object, a string and a null in their place, then a lock that is
    // itself an array or a string. Each must give an empty list and not an error.
    for (const Json& lock : {Json{{"baseUrl", "https://b"}}, Json{{"methods", Json::object()}},
                             Json{{"methods", "mist"}}, Json{{"methods", nullptr}}, Json::array({{{"id", "mist"}}}),
                             Json("text")}) {
        // A new harness for each shape keeps one lock from affecting the next.
        AddonHarness h;
        h.write_addon_file("bundles.lock.json", lock);
        auto catalog = addon_catalog(h.app);
        ASSERT_TRUE(catalog.ok()) << lock << ": " << catalog.error();
        EXPECT_EQ((*catalog)["methods"], Json::array()) << lock;
        // Of these shapes only the first has a `baseUrl`, so it alone counts as published although
        // it lists no methods.
        EXPECT_EQ((*catalog)["published"], lock.is_object() && lock.contains("baseUrl")) << lock;
    }
}

TEST(AddonCatalog, NoDataFolderMarksNothingInstalled) {
    AddonHarness h(false);
    h.write_addon_file("bundles.lock.json", Json{{"baseUrl", "https://b"}, {"methods", {{{"id", "mist"}}}}});
    auto catalog = addon_catalog(h.app);
    ASSERT_TRUE(catalog.ok());
    // The whole answer is compared, so an additional key would fail the test as well.
    EXPECT_EQ(*catalog, (Json{{"supported", false},
                              {"published", true},
                              {"installing", false},
                              {"methods", {{{"id", "mist"}, {"installed", false}}}}}));
}

TEST(AddonCatalog, UnreadableLockFailsTheCommand) {
    AddonHarness h;
    // No lock has been written yet, so this is the missing-file case.
    auto catalog = addon_catalog(h.app);
    ASSERT_FALSE(catalog.ok());
    EXPECT_EQ(catalog.error(), "could not read bundles.lock.json: No such file or directory (os error 2)");
    h.write_addon_file("bundles.lock.json", std::string("{\"methods\": [] "));
    catalog = addon_catalog(h.app);
    ASSERT_FALSE(catalog.ok());
    // The text is 15 characters long with its last space, so column 15 is where the input runs
    // out.
    EXPECT_EQ(catalog.error(), "bundles.lock.json: EOF while parsing an object at line 1 column 15");
    // a method entry nested deeper than any stack holds: refused, not copied
    h.write_addon_file("bundles.lock.json", "{\"methods\": [{\"id\": \"mist\", \"x\": " + std::string(200000, '[') +
                                                std::string(200000, ']') + "}]}");
    catalog = addon_catalog(h.app);
    ASSERT_FALSE(catalog.ok());
    // The text before the nested arrays takes 33 characters, so column 159 is the 126th of the
    // 200000 opening brackets: the parser gives up on depth long before it reaches the end.
    EXPECT_EQ(catalog.error(), "bundles.lock.json: recursion limit exceeded at line 1 column 159");
}
