/*
 * Serves pages from a table of embedded fixture files and checks what the web view would receive:
 * status, content type, body and headers. A request goes through serve, which fixes the policy and
 * origin, and the small parsers below take the answer's policy and markup apart so that the two
 * can be compared. Script files are allowed by hashes kept in the table, while style elements get
 * nonces made anew for each response, so header and body must come from the same call. Expected
 * bytes are read from the fixture folder in the source tree.
 */
#include "shell/page_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

#include "lk_fixture_page_files.h"

namespace {

using shell::PageResponse;

const shell::AssetTable& table() { return fixture::page_files(); }

// Has no script-src on purpose of the checks below: the served policy must gain one, while the
// three directives here keep their order and sources.
constexpr std::string_view policy =
    "default-src 'self'; img-src 'self' http://127.0.0.1:1 data:; style-src 'self' 'unsafe-inline'";
constexpr std::string_view page_origin = "larkspire://localhost";

PageResponse serve(std::string_view path, const shell::AssetTable& t = table()) {
    return shell::serve_page_file(t, policy, path, page_origin);
}

// Opened as binary so that images compare byte for byte. A file that can't be opened gives an
// empty string, which then shows up as a mismatch in the comparing test.
std::string fixture_file(const std::string& name) {
    std::ifstream in(std::string(LARKSPIRE_SOURCE_DIR) + "/tests/fixtures/page_files/" + name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string header(const PageResponse& r, const std::string& name) {
    for (const auto& [n, v] : r.headers)
        if (n == name) return v;
    return "<none>";
}

// directive name -> its sources
std::map<std::string, std::vector<std::string>> directives(const std::string& text) {
    std::map<std::string, std::vector<std::string>> out;
    std::stringstream parts(text);
    std::string part;
    // Splits at ";", then at white space, the first word being the name. An entry is made only
    // when a source follows, so the empty piece in ";;" leaves no trace, and neither would a
    // directive without sources.
    while (std::getline(parts, part, ';')) {
        std::stringstream words(part);
        std::string name, source;
        words >> name;
        while (words >> source) out[name].push_back(source);
    }
    return out;
}

std::vector<std::string> nonce_attributes(const std::string& page) {
    std::vector<std::string> nonces;
    // The backslash keeps ")" and the quote apart: side by side they would end the raw string
    // early. To the regex it is just an escaped quote.
    static const std::regex attribute(R"(nonce="([^"]*)\")");
    for (std::sregex_iterator it(page.begin(), page.end(), attribute), end; it != end; ++it)
        nonces.push_back((*it)[1]);
    return nonces;
}

std::vector<std::string> nonce_sources(const std::vector<std::string>& sources) {
    std::vector<std::string> nonces;
    // The prefix is 7 characters long and the closing quote one more, hence size - 8: 'nonce-42'
    // has 10 characters and gives the 2 characters "42".
    for (const auto& s : sources)
        if (s.rfind("'nonce-", 0) == 0) nonces.push_back(s.substr(7, s.size() - 8));
    return nonces;
}

// /sub shows the last step of the search, ending at sub/index.html, and a trailing slash changes
// nothing. Escapes are decoded once and malformed ones kept as they are, so /100%25%zz is looked
// up as 100%%zz.
TEST(PageFiles, PathsAreTriedAsFileThenPageThenFolderIndex) {
    struct Case {
        std::string url;
        int status;
        std::string body;  // the fixture file served, or the failure text
    } cases[] = {
        {"/desktop.html", 200, "desktop.html"},
        {"/guide", 200, "guide.html"},
        {"/guide/", 200, "guide.html"},
        {"/sub", 200, "sub/index.html"},
        {"/sub/", 200, "sub/index.html"},
        {"/assets/app.js", 200, "assets/app.js"},
        {"/a%20b.txt", 200, "a b.txt"},
        {"/%61ssets/app%2ejs", 200, "assets/app.js"},
        {"/noext", 200, "noext"},
        {"/", 500, "asset not found: index.html"},
        {"", 500, "asset not found: index.html"},
        {"/missing.png", 500, "asset not found: missing.png"},
        {"/assets/", 500, "asset not found: assets"},
        {"/100%25%zz", 500, "asset not found: 100%%zz"},
    };
    for (const auto& c : cases) {
        const auto r = serve(c.url);
        EXPECT_EQ(r.status, c.status) << c.url;
        if (c.status == 200) {
            // HTML may differ from its fixture because nonces are written into it on the way out;
            // the style tests check those bodies.
            if (r.content_type != "text/html") {
                EXPECT_EQ(r.body, fixture_file(c.body)) << c.url;
            }
            EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), page_origin) << c.url;
        } else {
            EXPECT_EQ(r.content_type, "text/plain") << c.url;
            EXPECT_EQ(r.body, c.body) << c.url;
            // A failure carries no header at all, not even the allowed origin.
            EXPECT_TRUE(r.headers.empty()) << c.url;
        }
    }
    // a page found under another name still is that page
    EXPECT_NE(serve("/sub").body.find("sub index"), std::string::npos);
}

TEST(PageFiles, ContentTypesBySignatureElseByExtension) {
    const std::pair<std::string, std::string> cases[] = {
        {"/desktop.html", "text/html"},
        {"/guide", "text/html"},  // no extension
        {"/noext", "text/html"},
        {"/assets/app.js", "text/javascript"},
        {"/assets/app.css", "text/css"},
        {"/favicon.svg", "image/svg+xml"},
        {"/data/metrics.json", "application/json"},
        {"/a%20b.txt", "text/plain"},
        {"/pictures/dot.png", "image/png"},
        {"/pictures/disguised.dat", "image/png"},  // by its content
        {"/pictures/odd.svg", "image/svg+xml"},    // PNG bytes, but .svg paths go by extension
        {"/pictures/dot.webp", "image/webp"},
        {"/media/clip.mp4", "video/mp4"},
    };
    for (const auto& [url, type] : cases) {
        const auto r = serve(url);
        ASSERT_EQ(r.status, 200) << url;
        EXPECT_EQ(r.content_type, type) << url;
    }
}

TEST(PageFiles, ScriptsAreAllowedByHashOnEveryPage) {
    // The table must hold exactly one hash, for the only script file; this also guards the index
    // used below.
    ASSERT_EQ(table().global_hashes.size(), 1u);
    // the SHA-256 of assets/app.js, as `openssl dgst -sha256 -binary | base64` gives it
    EXPECT_EQ(table().global_hashes[0].source, "'sha256-55xoDIJVKG3V7RaKzAr1HykPVo3260m2QjxA718YbmI='");
    EXPECT_EQ(table().global_hashes[0].kind, shell::HashKind::script);

    const auto r = serve("/desktop.html");
    ASSERT_EQ(r.status, 200);
    const auto d = directives(header(r, "Content-Security-Policy"));
    // A script-src of its own replaces default-src for scripts, so the created directive has to
    // start with the 'self' of default-src before the hash is added.
    EXPECT_EQ(d.at("script-src"),
              (std::vector<std::string>{"'self'", "'sha256-55xoDIJVKG3V7RaKzAr1HykPVo3260m2QjxA718YbmI='"}));
    // untouched without style elements; the other directives as configured
    EXPECT_EQ(d.at("style-src"), (std::vector<std::string>{"'self'", "'unsafe-inline'"}));
    EXPECT_EQ(d.at("default-src"), (std::vector<std::string>{"'self'"}));
    EXPECT_EQ(d.at("img-src"), (std::vector<std::string>{"'self'", "http://127.0.0.1:1", "data:"}));
    // Three configured directives plus the created script-src.
    EXPECT_EQ(d.size(), 4u);
    EXPECT_EQ(r.body, fixture_file("desktop.html"));  // nothing inline to mark
    // only pages carry a policy
    EXPECT_EQ(header(serve("/assets/app.js"), "Content-Security-Policy"), "<none>");
    // This file is served as text/html too, as the content type test shows, so the type alone does
    // not earn a policy.
    EXPECT_EQ(header(serve("/noext"), "Content-Security-Policy"), "<none>");
}

TEST(PageFiles, StyleNoncesAreFreshAndMatchThePage) {
    std::set<std::string> seen;
    // Three loads of one page: each must bring a nonce not seen before, since a repeated one could
    // be predicted.
    for (int load = 0; load < 3; ++load) {
        const auto r = serve("/guide");
        ASSERT_EQ(r.status, 200);
        const auto d = directives(header(r, "Content-Security-Policy"));
        const auto in_page = nonce_attributes(r.body);
        ASSERT_EQ(in_page.size(), 1u) << r.body;
        // Header and body must agree exactly. Browsers ignore 'unsafe-inline' once a nonce stands
        // beside it, so a style element with a different nonce would not apply.
        EXPECT_EQ(nonce_sources(d.at("style-src")), in_page);
        EXPECT_EQ(d.at("style-src")[0], "'self'");
        EXPECT_EQ(d.at("style-src")[1], "'unsafe-inline'");
        EXPECT_TRUE(std::all_of(in_page[0].begin(), in_page[0].end(), ::isdigit)) << in_page[0];
        EXPECT_TRUE(seen.insert(in_page[0]).second) << "a nonce came twice: " << in_page[0];
        // A placeholder left in the body would be a style element that never got its nonce.
        EXPECT_EQ(r.body.find(shell::style_nonce_placeholder), std::string::npos);
    }
}

// Every style element gets a nonce of its own; an inline script gets none, so
// the policy never lets it run.
TEST(PageFiles, EveryStyleElementGetsItsOwnNonceAndInlineScriptsNone) {
    const auto r = serve("/inline.html");
    ASSERT_EQ(r.status, 200);
    const auto d = directives(header(r, "Content-Security-Policy"));
    const auto style_nonces = nonce_sources(d.at("style-src"));
    EXPECT_TRUE(nonce_sources(d.at("script-src")).empty());
    ASSERT_EQ(style_nonces.size(), 2u);   // the commented-out one is no element
    EXPECT_NE(style_nonces[0], style_nonces[1]);
    // Compares order as well as values: nonces are listed as the elements appear. Equal counts
    // also show that no script received a nonce attribute.
    EXPECT_EQ(nonce_attributes(r.body), style_nonces);
    // scripts are allowed by origin and by the script file's hash, nothing else
    EXPECT_EQ(d.at("script-src"), (std::vector<std::string>{"'self'", std::string(table().global_hashes[0].source)}));
    // The "<style>" here is text inside a script, and marking it would change the program.
    EXPECT_NE(r.body.find(R"(<script>document.title = "<style> inside a script";</script>)"), std::string::npos);
}

TEST(PageFiles, PolicyWithoutStyleOrScriptDirectiveGetsThemCreated) {
    // The empty directive and the trailing space are deliberate: the policy is taken apart and
    // written again, not just appended to.
    const auto r = shell::serve_page_file(table(), "default-src 'self' ;; connect-src ipc: ", "/inline.html", page_origin);
    ASSERT_EQ(r.status, 200);
    const std::string text = header(r, "Content-Security-Policy");
    const auto d = directives(text);
    EXPECT_EQ(d.at("connect-src"), (std::vector<std::string>{"ipc:"}));
    EXPECT_EQ(d.at("style-src").size(), 3u);  // 'self' and two nonces
    EXPECT_EQ(d.at("style-src")[0], "'self'");
    EXPECT_EQ(d.at("script-src").size(), 2u);  // 'self' and the hash
    // Configured directives come first and in their order, with separators tidied; created ones
    // follow.
    EXPECT_EQ(text.rfind("default-src 'self'; connect-src ipc:; ", 0), 0u) << text;
}

TEST(PageFiles, ReadGivesTheOriginalBytes) {
    EXPECT_EQ(shell::read_page_file(table(), "/pictures/dot.png"), fixture_file("pictures/dot.png"));
    // The key has a plain space where the URL in the tests above has %20: reading takes table
    // keys, not URLs.
    EXPECT_EQ(shell::read_page_file(table(), "/a b.txt"), fixture_file("a b.txt"));
    EXPECT_FALSE(shell::read_page_file(table(), "pictures/dot.png"));  // keys begin with "/"
    EXPECT_FALSE(shell::read_page_file(table(), "/nothing"));
    // Adding or removing a fixture file changes this count.
    EXPECT_EQ(table().files.size(), 15u);
    // Compares addresses, so find must return the table's own entry. Two entries with one path
    // would fail here, as one of them could never be found.
    for (const auto& f : table().files) EXPECT_EQ(table().find(f.path), &f) << f.path;
}

TEST(PageFiles, CorruptEntriesCountAsMissing) {
    const std::string_view good = table().find("/guide.html")->data;
    const std::string truncated(good.substr(0, good.size() / 2));
    const std::string trailing = std::string(good) + "x";
    const std::string garbage = "this is no brotli stream";
    // Four kinds of damage: a stream cut in half, a valid stream with one byte after it, bytes in
    // another format, and no bytes. The views point into the strings above, which must outlive the
    // loop.
    for (std::string_view data : {std::string_view(truncated), std::string_view(trailing),
                                  std::string_view(garbage), std::string_view()}) {
        // Works on a copy of the entries, because the table is shared by all tests.
        std::vector<shell::PageFile> files(table().files.begin(), table().files.end());
        for (auto& f : files)
            if (f.path == "/guide.html") f.data = data;
        shell::AssetTable damaged = table();
        damaged.files = files;
        EXPECT_FALSE(shell::read_page_file(damaged, "/guide.html"));
        for (std::string_view url : {"/guide.html", "/guide"}) {
            const auto r = serve(url, damaged);
            EXPECT_EQ(r.status, 500);
            EXPECT_EQ(r.content_type, "text/plain");
            // The message names the path as asked, "guide" and not "guide.html", even though the
            // search got as far as the damaged entry.
            EXPECT_EQ(r.body, "asset not found: " + std::string(url.substr(1)));
        }
        // Damage to one entry leaves the others servable.
        EXPECT_EQ(serve("/desktop.html", damaged).status, 200);
    }
}

}  // namespace
