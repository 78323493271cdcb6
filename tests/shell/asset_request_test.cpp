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
    struct Case { std::string host; std::string path; int status; } cases[] = {
        {host, "/" + token + "/" + in + "a%20b%231.png", 200},
        {host, "/" + token + "/" + in + "..%2F" + "out/secret.png", 403},  // encoded ".." climbs out
        {host, "/" + token + "/" + in + "../out/secret.png", 403},
        {host, "/" + token + "/" + root.string().substr(1) + "/out/secret.png", 403},
        {host, "/ffffffffffffffffffffffffffffffff/" + in + "a%20b%231.png", 404},  // wrong token
        {host, "/" + in + "a%20b%231.png", 404},
        {"localhost:4000", "/" + token + "/" + in + "a%20b%231.png", 403},     // wrong Host
        {"evil.example:4000", "/" + token + "/" + in + "a%20b%231.png", 403},
        {host, "/" + token + "/" + in + "a%00.png", 404},                       // encoded NUL
        {host, "/" + token + "/" + in + "a%2.png", 404},                        // broken escape
    };
    for (const auto& c : cases) {
        auto d = shell::decide_asset_request(token, host, c.host, c.path, scope);
        EXPECT_EQ(d.status, c.status) << c.host << " " << c.path;
    }
    auto ok = shell::decide_asset_request(token, host, host, "/" + token + "/" + in + "a%20b%231.png", scope);
    EXPECT_EQ(ok.path, root / "in/a b#1.png");
}

TEST(AssetRequest, TokensAreFreshAndLongEnough) {
    auto a = shell::random_token(), b = shell::random_token();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
}
