// The program's own table, packed from the built page.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "lk_page_files.h"
#include "shell/page_files.h"
#include "tools/page_packer/page_folder.h"

namespace {

const shell::AssetTable& table() { return larkspire::embedded_page_files(); }

// The document without the white space between its tags.
std::string compact(const std::string& html) {
    // White space goes only where it fills the whole gap between a '>' and the next '<', so the
    // shape below needs no line breaks or indentation while spaces beside words survive.
    return std::regex_replace(html, std::regex(R"(>\s+<)"), "><");
}

// Matches the whole page against one pattern, so an added, missing or reordered element fails,
// then follows the two captured asset paths into the table.
TEST(PageTable, DesktopPageHasExactlyItsShape) {
    const auto page = shell::read_page_file(table(), "/desktop.html");
    ASSERT_TRUE(page);
    // The two groups capture the script path and the stylesheet path, whose last part may vary
    // from build to build. The optional space and slash accept void elements written either way.
    static const std::regex shape(
        R"x(<!doctype html>)x"
        R"x(<html lang="en" class="dark">)x"
        R"x(<head>)x"
        R"x(<meta charset="UTF-8" ?/?>)x"
        R"x(<meta name="viewport" content="width=device-width, initial-scale=1.0" ?/?>)x"
        R"x(<title>Larkspire</title>)x"
        R"x(<link rel="icon" type="image/svg\+xml" href="/favicon.svg" ?/?>)x"
        R"x(<script type="module" crossorigin src="(/assets/desktop-[A-Za-z0-9_-]+\.js)"></script>)x"
        R"x(<link rel="stylesheet" crossorigin href="(/assets/desktop-[A-Za-z0-9_-]+\.css)" ?/?>)x"
        R"x(</head>)x"
        R"x(<body><div id="root"></div></body>)x"
        R"x(</html>\s*)x",
        std::regex::ECMAScript);
    std::smatch parts;
    // The match results point into this string, so it has to be a named object that lives as long
    // as parts is used.
    const std::string text = compact(*page);
    ASSERT_TRUE(std::regex_match(text, parts, shape)) << text;

    // what it refers to is in the table, and the script is allowed by its hash
    const auto script = shell::read_page_file(table(), parts[1].str());
    ASSERT_TRUE(script) << parts[1];
    ASSERT_TRUE(shell::read_page_file(table(), parts[2].str())) << parts[2];
    ASSERT_EQ(table().global_hashes.size(), 1u);
    // Hashing the script as read back from the table shows that the stored hash belongs to the
    // bytes a page would receive.
    EXPECT_EQ(table().global_hashes[0].source, packer::script_hash_source(*script));

    // The policy passed in has no script-src, so the expected header gains one that starts from
    // 'self' and adds the script's hash.
    const auto r = shell::serve_page_file(table(), "default-src 'self'", "/desktop.html", "larkspire://localhost");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.headers.at(0).first, "Content-Security-Policy");
    EXPECT_EQ(r.headers.at(0).second, "default-src 'self'; script-src 'self' " + packer::script_hash_source(*script));
}

// Looks for a few fragments of the SVG text instead of comparing it whole, so other details of the
// drawing may change freely.
TEST(PageTable, FaviconIsTheMarkOnARoundedDarkSquare) {
    const auto svg = shell::read_page_file(table(), "/favicon.svg");
    ASSERT_TRUE(svg);
    EXPECT_NE(svg->find(R"(viewBox="0 0 1024 1024")"), std::string::npos);
    EXPECT_NE(svg->find(R"(<rect x="64" y="64" width="896" height="896" rx="208")"), std::string::npos);
    EXPECT_NE(svg->find(R"(stop-color="#38bdf8")"), std::string::npos);
    EXPECT_NE(svg->find(R"(stop-color="#8b5cf6")"), std::string::npos);
    const auto r = shell::serve_page_file(table(), "", "/favicon.svg", "larkspire://localhost");
    EXPECT_EQ(r.content_type, "image/svg+xml");
}

TEST(PageTable, EveryHtmlPageHasAnEmptyOwnHashList) {
    std::size_t pages = 0;
    for (const auto& f : table().files) {
        if (!f.path.ends_with(".html")) continue;
        ++pages;
        // Equal sizes mean that a page adds no hashes of its own to the global ones.
        EXPECT_EQ(table().policy_hashes(f.path).size(), table().global_hashes.size()) << f.path;
    }
    // The count taken from the file list catches a page that is missing from the table's page
    // list, or an entry too many.
    EXPECT_EQ(table().pages.size(), pages);
}

}  // namespace
