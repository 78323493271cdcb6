#include "shell/asset_request.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace fs = std::filesystem;

TEST(AssetRequest, TokenHostAndScopeDecide) {
    TempDir tmp;
    const fs::path root = fs::canonical(tmp.path());
    fs::create_directories(root / "in");
    fs::create_directories(root / "out");
    std::ofstream(root / "in/a b#1.png") << "x";
    std::ofstream(root / "out/secret.png") << "x";
    shell::AssetScope scope;
    scope.allow_tree(root / "in");

    const std::string token = "0123456789abcdef0123456789abcdef";
    const std::string host = "127.0.0.1:4000";
    const std::string in = root.string().substr(1) + "/in/";
    // Paths arrive decoded once by the HTTP server.
    using Hosts = std::vector<std::string>;
    const std::string media = "/" + token + ".page/";
    struct Case {
        Hosts hosts;
        std::string path;
        int status;
        std::string page_file;
        std::string request_host = "127.0.0.1:4000";  // the request's address: its line's, or the Host header's
    } cases[] = {
        {{host}, "/" + token + "/" + in + "a b#1.png", 200, ""},
        {{host}, "/" + token + "/" + in + "../out/secret.png", 403, ""},
        {{host}, "/" + token + "/" + root.string().substr(1) + "/out/secret.png", 403, ""},
        {{host}, "/ffffffffffffffffffffffffffffffff/" + in + "a b#1.png", 404, ""},  // wrong token
        {{host}, "/" + in + "a b#1.png", 404, ""},
        {{"localhost:4000"}, "/" + token + "/" + in + "a b#1.png", 403, ""},     // wrong Host
        {{"evil.example:4000"}, "/" + token + "/" + in + "a b#1.png", 403, ""},
        {{}, "/" + token + "/" + in + "a b#1.png", 403, ""},                      // no Host
        {{"evil.example", host}, "/" + token + "/" + in + "a b#1.png", 400, ""},   // two Hosts
        {{host, host}, "/" + token + "/" + in + "a b#1.png", 400, ""},
        {{host}, "/" + token + "/" + in + std::string("a\0.png", 6), 404, ""},   // NUL byte
        // the page's own media: only below guide/, only under the token
        {{host}, media + "guide/demo.mp4", 200, "/guide/demo.mp4"},
        {{host}, media + "guide/sub/clip one.webm", 200, "/guide/sub/clip one.webm"},
        {{host}, media + "desktop.html", 404, ""},
        {{host}, media + "guide/../desktop.html", 404, ""},
        {{host}, media + "guide/", 404, ""},
        {{host}, media, 404, ""},
        {{host}, "/ffffffffffffffffffffffffffffffff.page/guide/demo.mp4", 404, ""},
        {{"evil.example", host}, media + "guide/demo.mp4", 400, ""},
        // a request line in absolute form names the host the request is for
        {{host}, "/" + token + "/" + in + "a b#1.png", 400, "", "evil.example:80"},
        {{host}, "/" + token + "/" + in + "a b#1.png", 400, "", "127.0.0.1:80"},
        {{host}, "/" + token + "/" + in + "a b#1.png", 400, "", "user@127.0.0.1:4000"},
        {{host}, media + "guide/demo.mp4", 400, "", "evil.example:4000"},
        {{"evil.example:4000"}, "/" + token + "/" + in + "a b#1.png", 403, "", host},
    };
    for (const auto& c : cases) {
        auto d = shell::decide_asset_request(token, host, c.hosts, c.request_host, c.path, scope);
        EXPECT_EQ(d.status, c.status) << c.path;
        EXPECT_EQ(d.page_file, c.page_file) << c.path;
    }
    auto ok = shell::decide_asset_request(token, host, {host}, host, "/" + token + "/" + in + "a b#1.png", scope);
    EXPECT_EQ(ok.path, root / "in/a b#1.png");
    // escapes that reach this far are part of the name: nothing is decoded twice
    auto literal = shell::decide_asset_request(token, host, {host}, host, "/" + token + "/" + in + "50%2525.png", scope);
    EXPECT_EQ(literal.path, root / "in/50%2525.png");
}

// No local file's address can name a page file: a local address has "/" right
// after the token, a page-media address ".page/".
TEST(AssetRequest, LocalFilesAndPageMediaNeverMeet) {
    TempDir tmp;
    const fs::path root = fs::canonical(tmp.path());
    const std::string token = "0123456789abcdef0123456789abcdef";
    fs::create_directories(root / (token + ".page") / "guide");
    std::ofstream(root / (token + ".page") / "guide" / "demo.mp4") << "a local file";
    shell::AssetScope scope;
    scope.allow_tree("/");
    const std::string host = "127.0.0.1:4000";
    const std::string local = "/" + token + "/" + (root / (token + ".page") / "guide" / "demo.mp4").string().substr(1);
    auto d = shell::decide_asset_request(token, host, {host}, host, local, scope);
    EXPECT_EQ(d.status, 200);
    EXPECT_EQ(d.page_file, "");
    EXPECT_EQ(shell::page_media_prefix(token), "/" + token + ".page/");
}

TEST(AssetRequest, TokensAreFreshAndLongEnough) {
    auto a = shell::random_token(), b = shell::random_token();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
}
