// The catalogue the page's GPU card shows: the lock's methods, installed marks,
// whether the methods are published, and the busy flag.

#include <gtest/gtest.h>

#include "addons/addon_commands.h"
#include "addons/addon_harness.h"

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
        EXPECT_EQ(m["installed"], m["id"] == "mist") << m;
        for (const char* key : {"name", "bundle", "sha256", "license"}) EXPECT_TRUE(m[key].is_string()) << key << m;
        for (const char* key : {"bundleBytes", "wheelBytes", "weightBytes"})
            EXPECT_TRUE(m[key].is_number_unsigned()) << key << m;
        EXPECT_TRUE(m["vramGb"].is_number() || m["vramGb"].is_null()) << m;
        EXPECT_TRUE(m["licenses"].is_array()) << m;
        for (const auto& l : m["licenses"]) {
            EXPECT_TRUE(l["name"].is_string()) << l;
            EXPECT_EQ(l["url"].get<std::string>().rfind("https://", 0), 0u) << l;
        }
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"antidreambooth", "mist", "photoguard", "antiprompt", "safespeech"}));
}

TEST(AddonCatalog, ElementsPassedOnWithTheirInstalledMark) {
    AddonHarness h;
    h.install("mist");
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
    h.addon->installing = true;
    auto catalog = addon_catalog(h.app);
    ASSERT_TRUE(catalog.ok()) << catalog.error();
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
    EXPECT_EQ(catalog->dump().substr(0, 25), R"({"installing":true,"metho)");
}

TEST(AddonCatalog, LockShapesWithoutMethods) {
    for (const Json& lock : {Json{{"baseUrl", "https://b"}}, Json{{"methods", Json::object()}},
                             Json{{"methods", "mist"}}, Json{{"methods", nullptr}}, Json::array({{{"id", "mist"}}}),
                             Json("text")}) {
        AddonHarness h;
        h.write_addon_file("bundles.lock.json", lock);
        auto catalog = addon_catalog(h.app);
        ASSERT_TRUE(catalog.ok()) << lock << ": " << catalog.error();
        EXPECT_EQ((*catalog)["methods"], Json::array()) << lock;
        EXPECT_EQ((*catalog)["published"], lock.is_object() && lock.contains("baseUrl")) << lock;
    }
}

TEST(AddonCatalog, NoDataFolderMarksNothingInstalled) {
    AddonHarness h(false);
    h.write_addon_file("bundles.lock.json", Json{{"baseUrl", "https://b"}, {"methods", {{{"id", "mist"}}}}});
    auto catalog = addon_catalog(h.app);
    ASSERT_TRUE(catalog.ok());
    EXPECT_EQ(*catalog, (Json{{"supported", false},
                              {"published", true},
                              {"installing", false},
                              {"methods", {{{"id", "mist"}, {"installed", false}}}}}));
}

TEST(AddonCatalog, UnreadableLockFailsTheCommand) {
    AddonHarness h;
    auto catalog = addon_catalog(h.app);
    ASSERT_FALSE(catalog.ok());
    EXPECT_EQ(catalog.error(), "could not read bundles.lock.json: No such file or directory (os error 2)");
    h.write_addon_file("bundles.lock.json", std::string("{\"methods\": [] "));
    catalog = addon_catalog(h.app);
    ASSERT_FALSE(catalog.ok());
    EXPECT_EQ(catalog.error(), "bundles.lock.json: EOF while parsing an object at line 1 column 15");
    // a method entry nested deeper than any stack holds: refused, not copied
    h.write_addon_file("bundles.lock.json", "{\"methods\": [{\"id\": \"mist\", \"x\": " + std::string(200000, '[') +
                                                std::string(200000, ']') + "}]}");
    catalog = addon_catalog(h.app);
    ASSERT_FALSE(catalog.ok());
    EXPECT_EQ(catalog.error(), "bundles.lock.json: recursion limit exceeded at line 1 column 159");
}
