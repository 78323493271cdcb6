// The loopback asset server for real: a running server on its own main context
// and raw HTTP requests, so the token, Host header, scope and byte ranges are
// checked as WebKit's media player meets them.

#include "shell/gtk/asset_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

struct Response {
    int status = 0;
    std::string head;
    std::string body;
};

Response http_get(unsigned port, const std::string& path, const std::string& host, const std::string& extra = "") {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return {};
    }
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra + "Connection: close\r\n\r\n";
    (void)!write(fd, request.data(), request.size());
    std::string raw;
    char buf[8192];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) raw.append(buf, static_cast<size_t>(n));
    close(fd);
    Response r;
    auto split = raw.find("\r\n\r\n");
    r.head = raw.substr(0, split);
    r.body = split == std::string::npos ? "" : raw.substr(split + 4);
    if (raw.size() > 12) r.status = std::stoi(raw.substr(9, 3));
    return r;
}

// Runs the server on a thread with a main context of its own.
class RunningServer {
public:
    explicit RunningServer(const shell::AssetScope& scope) {
        std::promise<std::string> started;
        auto ready = started.get_future();
        thread_ = std::thread([&, p = std::move(started)]() mutable {
            GMainContext* context = g_main_context_new();
            g_main_context_push_thread_default(context);
            loop_ = g_main_loop_new(context, FALSE);
            {
                shell::gtk::AssetServer server(scope);
                auto status = server.start();
                port_ = server.port();
                base_ = server.base_url();
                p.set_value(status.ok() ? "" : status.error());
                g_main_loop_run(loop_);
            }
            g_main_context_pop_thread_default(context);
            g_main_loop_unref(loop_);
            g_main_context_unref(context);
        });
        error_ = ready.get();
    }
    ~RunningServer() {
        g_main_loop_quit(loop_);
        thread_.join();
    }
    unsigned port() const { return port_; }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    // The request path for a file: /<token>/<path without its first slash>.
    std::string path_of(const std::string& file) const {
        return base_.substr(base_.find('/', 7)) + file.substr(1);
    }
    const std::string& error() const { return error_; }

private:
    std::thread thread_;
    GMainLoop* loop_ = nullptr;
    unsigned port_ = 0;
    std::string base_;
    std::string error_;
};

}  // namespace

TEST(AssetServer, ServesTheScopeWithRangesAndRefusesTheRest) {
    TempDir tmp;
    const fs::path root = fs::canonical(tmp.path());
    fs::create_directories(root / "shown");
    std::string content;
    for (int i = 0; i < 1000; ++i) content += static_cast<char>('a' + i % 26);
    std::ofstream(root / "shown" / "clip one.mp4", std::ios::binary) << content;
    std::ofstream(root / "secret.txt") << "secret";
    shell::AssetScope scope;
    scope.allow_tree(root / "shown");

    RunningServer server(scope);
    ASSERT_EQ(server.error(), "");
    const std::string file = server.path_of((root / "shown" / "clip%20one.mp4").string());

    auto whole = http_get(server.port(), file, server.host());
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, content);

    auto range = http_get(server.port(), file, server.host(), "Range: bytes=10-19\r\n");
    EXPECT_EQ(range.status, 206);
    EXPECT_EQ(range.body, content.substr(10, 10));
    EXPECT_NE(range.head.find("Content-Range: bytes 10-19/1000"), std::string::npos) << range.head;

    auto ranges = http_get(server.port(), file, server.host(), "Range: bytes=0-4,100-104\r\n");
    EXPECT_EQ(ranges.status, 206);
    EXPECT_NE(ranges.head.find("multipart/byteranges"), std::string::npos);
    EXPECT_NE(ranges.body.find(content.substr(100, 5)), std::string::npos);

    EXPECT_EQ(http_get(server.port(), file, server.host(), "Range: bytes=5000-6000\r\n").status, 416);

    struct Case { std::string path; std::string host; int status; } refused[] = {
        {server.path_of((root / "secret.txt").string()), server.host(), 403},
        {server.path_of((root / "shown").string() + "/../secret.txt"), server.host(), 403},
        // libsoup itself refuses an encoded separator in a dot segment
        {server.path_of((root / "shown").string() + "/..%2Fsecret.txt"), server.host(), 400},
        {"/00000000000000000000000000000000/" + (root / "shown/clip%20one.mp4").string().substr(1), server.host(), 404},
        {file, "localhost:" + std::to_string(server.port()), 403},
        {file, "attacker.example", 403},
    };
    for (const auto& c : refused) EXPECT_EQ(http_get(server.port(), c.path, c.host).status, c.status) << c.path << " " << c.host;
}

// The page encodes each path segment once; the server must decode it exactly
// once, so names that hold "%" (or an encoded "%2F") reach the right file.
TEST(AssetServer, DecodesThePathExactlyOnce) {
    TempDir tmp;
    const fs::path root = fs::canonical(tmp.path());
    fs::create_directories(root / "100% photos");
    struct Case { std::string name; std::string encoded; } cases[] = {
        {"100% photos/a.png", "100%25%20photos/a.png"},
        {"100% photos/50%25.png", "100%25%20photos/50%2525.png"},
        {"100% photos/x%2Fy.png", "100%25%20photos/x%252Fy.png"},
        {"100% photos/ü #?.png", "100%25%20photos/%C3%BC%20%23%3F.png"},
    };
    shell::AssetScope scope;
    for (const auto& c : cases) {
        std::ofstream(root / c.name, std::ios::binary) << c.name;
        ASSERT_TRUE(scope.allow_file(root / c.name).ok());
    }
    // a decoy that double decoding of "x%252Fy.png" would reach
    fs::create_directories(root / "100% photos" / "x");
    std::ofstream(root / "100% photos" / "x" / "y.png") << "decoy";
    ASSERT_TRUE(scope.allow_file(root / "100% photos" / "x" / "y.png").ok());

    RunningServer server(scope);
    ASSERT_EQ(server.error(), "");
    for (const auto& c : cases) {
        auto r = http_get(server.port(), server.path_of(root.string() + "/" + c.encoded), server.host());
        EXPECT_EQ(r.status, 200) << c.encoded;
        EXPECT_EQ(r.body, c.name) << c.encoded;
    }
}
