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
    struct Case { std::string host; std::string path; int status; } cases[] = {
        {host, "/" + token + "/" + in + "a b#1.png", 200},
        {host, "/" + token + "/" + in + "../out/secret.png", 403},
        {host, "/" + token + "/" + root.string().substr(1) + "/out/secret.png", 403},
        {host, "/ffffffffffffffffffffffffffffffff/" + in + "a b#1.png", 404},  // wrong token
        {host, "/" + in + "a b#1.png", 404},
        {"localhost:4000", "/" + token + "/" + in + "a b#1.png", 403},     // wrong Host
        {"evil.example:4000", "/" + token + "/" + in + "a b#1.png", 403},
        {host, "/" + token + "/" + in + std::string("a\0.png", 6), 404},   // NUL byte
    };
    for (const auto& c : cases) {
        auto d = shell::decide_asset_request(token, host, c.host, c.path, scope);
        EXPECT_EQ(d.status, c.status) << c.host << " " << c.path;
    }
    auto ok = shell::decide_asset_request(token, host, host, "/" + token + "/" + in + "a b#1.png", scope);
    EXPECT_EQ(ok.path, root / "in/a b#1.png");
    // escapes that reach this far are part of the name: nothing is decoded twice
    auto literal = shell::decide_asset_request(token, host, host, "/" + token + "/" + in + "50%2525.png", scope);
    EXPECT_EQ(literal.path, root / "in/50%2525.png");
}

TEST(AssetRequest, TokensAreFreshAndLongEnough) {
    auto a = shell::random_token(), b = shell::random_token();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
}
