// The loopback asset server for real: a running server on its own thread and raw
// HTTP requests, so the token, Host header, scope and byte ranges are checked as
// WebKit's media player meets them.

#include "shell/gtk/asset_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/page_files.h"
#include "support/temp_dir.h"
#include "tools/page_packer/compress.h"
#include "tools/page_packer/perfect_hash_builder.h"

namespace fs = std::filesystem;

namespace {

struct Response {
    int status = 0;
    std::string head;
    std::string body;
};

// A connection to the server; reads give up after ten seconds, so a server that
// hangs fails the test instead of holding it.
int connect_to(unsigned port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval timeout{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void send_request(int fd, const std::string& method, const std::string& path, const std::string& host,
                  const std::string& extra) {
    const std::string request =
        method + " " + path + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra + "Connection: close\r\n\r\n";
    (void)!write(fd, request.data(), request.size());
}

Response http_request(unsigned port, const std::string& method, const std::string& path, const std::string& host,
                      const std::string& extra = "") {
    int fd = connect_to(port);
    if (fd < 0) return {};
    send_request(fd, method, path, host, extra);
    std::string raw;
    char buf[65536];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) raw.append(buf, static_cast<size_t>(n));
    close(fd);
    Response r;
    auto split = raw.find("\r\n\r\n");
    r.head = raw.substr(0, split);
    r.body = split == std::string::npos ? "" : raw.substr(split + 4);
    if (raw.size() > 12) r.status = std::stoi(raw.substr(9, 3));
    return r;
}

Response http_get(unsigned port, const std::string& path, const std::string& host, const std::string& extra = "") {
    return http_request(port, "GET", path, host, extra);
}

class RunningServer {
public:
    explicit RunningServer(const shell::AssetScope& scope, const shell::AssetTable* page_files = nullptr,
                           shell::gtk::ConnectionLimits limits = {})
        : server_(scope, page_files, limits) {
        auto status = server_.start();
        error_ = status.ok() ? "" : status.error();
    }
    unsigned port() const { return server_.port(); }
    std::string host() const { return "127.0.0.1:" + std::to_string(port()); }
    // The request path for a file: /<token>/<path without its first slash>.
    std::string path_of(const std::string& file) const {
        const std::string base = server_.base_url();
        return base.substr(base.find('/', 7)) + file.substr(1);
    }
    // The request path for a page file below the page-media base.
    std::string media_path(const std::string& relative) const {
        const std::string base = server_.page_media_base();
        return base.substr(base.find('/', 7)) + relative;
    }
    const std::string& error() const { return error_; }

private:
    shell::gtk::AssetServer server_;
    std::string error_;
};

// A page-file table built here, as the packer builds the program's own.
class BuiltTable {
public:
    explicit BuiltTable(const std::vector<std::pair<std::string, std::string>>& entries) {
        std::vector<std::string> paths;
        std::vector<std::string_view> contents;
        for (const auto& [path, content] : entries) {
            paths.push_back(path);
            contents.push_back(content);
        }
        data_ = *packer::compress_all(contents, 5);
        index_ = *packer::build_perfect_hash(paths);
        paths_ = paths;
        files_.resize(paths_.size());
        for (std::size_t i = 0; i < paths_.size(); ++i) files_[index_.slots[i]] = {paths_[i], data_[i]};
        table_.files = files_;
        table_.file_index = {index_.key, index_.displacements};
    }
    const shell::AssetTable& table() const { return table_; }

private:
    std::vector<std::string> paths_, data_;
    packer::BuiltIndex index_;
    std::vector<shell::PageFile> files_;
    shell::AssetTable table_;
};

std::string pattern(std::size_t size) {
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return content;
}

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
        // a request line in absolute form names the host the request is for
        {"http://evil.example" + file, server.host(), 400},
        {"http://127.0.0.1" + file, server.host(), 400},
        {"http://evil.example:" + std::to_string(server.port()) + file, server.host(), 400},
    };
    for (const auto& c : refused) EXPECT_EQ(http_get(server.port(), c.path, c.host).status, c.status) << c.path << " " << c.host;
    EXPECT_EQ(http_get(server.port(), "http://" + server.host() + file, server.host()).body, content);
    // a second Host header, right or wrong, is no request of ours
    EXPECT_EQ(http_get(server.port(), file, "evil.example", "Host: " + server.host() + "\r\n").status, 400);
    EXPECT_EQ(http_get(server.port(), file, server.host(), "Host: evil.example\r\n").status, 400);

    auto head = http_request(server.port(), "HEAD", file, server.host());
    EXPECT_EQ(head.status, 200);
    EXPECT_NE(head.head.find("Content-Length: 1000"), std::string::npos) << head.head;
    EXPECT_EQ(head.body, "");
}

namespace {

// One keep-alive connection: requests one after another, each answer read by its
// Content-Length. Status 0 when the connection broke.
class KeepAliveClient {
public:
    explicit KeepAliveClient(unsigned port) : fd_(connect_to(port)) {}
    ~KeepAliveClient() {
        if (fd_ >= 0) close(fd_);
    }
    Response get(const std::string& path, const std::string& host) {
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
        if (fd_ < 0 || write(fd_, request.data(), request.size()) != static_cast<ssize_t>(request.size())) return {};
        Response r;
        std::size_t split;
        while ((split = buffer_.find("\r\n\r\n")) == std::string::npos)
            if (!fill()) return {};
        r.head = buffer_.substr(0, split);
        buffer_.erase(0, split + 4);
        r.status = std::stoi(r.head.substr(9, 3));
        const auto at = r.head.find("Content-Length: ");
        const std::size_t length = at == std::string::npos ? 0 : std::stoul(r.head.substr(at + 16));
        while (buffer_.size() < length)
            if (!fill()) return {};
        r.body = buffer_.substr(0, length);
        buffer_.erase(0, length);
        return r;
    }

private:
    bool fill() {
        char chunk[65536];
        const ssize_t n = read(fd_, chunk, sizeof chunk);
        if (n <= 0) return false;
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
    int fd_;
    std::string buffer_;
};

}  // namespace

// The scope is decided on the file that was opened: a thread that keeps
// swapping an allowed file for a link to one outside the scope (by atomic
// rename, as an attacker would) never gets the outside file served, however
// many requests on kept-alive connections race with it.
TEST(AssetServer, ALinkSwappedInAfterTheCheckServesNothingOutside) {
    TempDir tmp;
    const fs::path root = fs::canonical(tmp.path());
    fs::create_directories(root / "shown");
    const std::string secret = "the secret outside the scope";
    std::ofstream(root / "secret.txt") << secret;
    const fs::path allowed = root / "shown" / "photo.png";
    std::ofstream(allowed) << "photo";
    shell::AssetScope scope;
    scope.allow_tree(root / "shown");
    RunningServer server(scope);
    ASSERT_EQ(server.error(), "");
    const std::string path = server.path_of(allowed.string());

    // The photo and a link to the secret trade places, each time in one step.
    const fs::path link = root / "shown" / ".link";
    fs::create_symlink(root / "secret.txt", link);
    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    std::thread swapper([&] {
        while (!stop && ::renameat2(AT_FDCWD, link.c_str(), AT_FDCWD, allowed.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
    });
    std::atomic<int> served{0}, outside{0}, broken{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 8; ++c)
        clients.emplace_back([&] {
            KeepAliveClient client(server.port());
            for (int i = 0; i < 500; ++i) {
                const Response r = client.get(path, server.host());
                if (r.status == 0) ++broken;
                if (r.body.find("secret") != std::string::npos) ++outside;
                if (r.status == 200 && r.body == "photo") ++served;
            }
        });
    for (auto& t : clients) t.join();
    stop = true;
    swapper.join();
    EXPECT_EQ(outside, 0) << "of 4000 answers, " << served << " served the photo, with " << swaps << " swaps";
    EXPECT_EQ(broken, 0);
    EXPECT_GT(served, 0);
    EXPECT_GT(swaps, 0);
}

// A hundred ranges that all cover the file are served as one; more pieces than
// the server keeps apart are answered with the whole file. No request gets more
// than the file and a little framing.
TEST(AssetServer, RangesAreMergedAndBounded) {
    TempDir tmp;
    const fs::path root = fs::canonical(tmp.path());
    const std::string content = pattern(3 * 1024 * 1024 + 17);
    std::ofstream(root / "clip.mp4", std::ios::binary) << content;
    shell::AssetScope scope;
    scope.allow_tree(root);
    RunningServer server(scope);
    ASSERT_EQ(server.error(), "");
    const std::string file = server.path_of((root / "clip.mp4").string());

    std::string overlapping = "Range: bytes=";
    for (int i = 0; i < 100; ++i) overlapping += i ? ",0-" : "0-";
    auto one = http_get(server.port(), file, server.host(), overlapping + "\r\n");
    EXPECT_EQ(one.status, 206);
    EXPECT_EQ(one.body.size(), content.size());
    EXPECT_TRUE(one.body == content);

    std::string many = "Range: bytes=";
    for (int i = 0; i < 40; ++i) many += (i ? "," : "") + std::to_string(i * 1000) + "-" + std::to_string(i * 1000 + 9);
    auto whole = http_get(server.port(), file, server.host(), many + "\r\n");
    EXPECT_EQ(whole.status, 200);
    EXPECT_TRUE(whole.body == content);

    auto tail = http_get(server.port(), file, server.host(), "Range: bytes=-5\r\n");
    EXPECT_EQ(tail.status, 206);
    EXPECT_EQ(tail.body, content.substr(content.size() - 5));
}

// A FIFO anywhere in the scope is not waited on, and no client holds the server:
// connections that never read their large answers leave it serving others.
TEST(AssetServer, NothingHoldsTheServer) {
    TempDir tmp;
    const fs::path root = fs::canonical(tmp.path());
    ASSERT_EQ(::mkfifo((root / "pipe.mp4").c_str(), 0600), 0);
    std::ofstream(root / "big.mp4", std::ios::binary) << pattern(8 * 1024 * 1024);
    std::ofstream(root / "small.png", std::ios::binary) << "small";
    shell::AssetScope scope;
    scope.allow_tree(root);
    RunningServer server(scope);
    ASSERT_EQ(server.error(), "");

    EXPECT_EQ(http_get(server.port(), server.path_of((root / "pipe.mp4").string()), server.host()).status, 404);
    std::vector<int> idle;
    std::string overlapping = "Range: bytes=";
    for (int i = 0; i < 100; ++i) overlapping += i ? ",0-" : "0-";
    for (int i = 0; i < 3; ++i) {
        idle.push_back(connect_to(server.port()));
        send_request(idle.back(), "GET", server.path_of((root / "big.mp4").string()), server.host(), overlapping + "\r\n");
    }
    auto small = http_get(server.port(), server.path_of((root / "small.png").string()), server.host());
    EXPECT_EQ(small.status, 200);
    EXPECT_EQ(small.body, "small");
    for (int fd : idle) close(fd);
}

// The page's own media, from the page-file table: under the token and the Host
// check, with byte ranges, and only below guide/.
TEST(AssetServer, ServesThePagesMediaFromTheTable) {
    const std::string video = pattern(700 * 1024);
    const BuiltTable files({{"/guide/demo.mp4", video}, {"/guide/still.png", "\x89PNG\r\n\x1a\nrest"},
                            {"/desktop.html", "<!doctype html>"}});
    shell::AssetScope scope;
    RunningServer server(scope, &files.table());
    ASSERT_EQ(server.error(), "");

    auto whole = http_get(server.port(), server.media_path("guide/demo.mp4"), server.host());
    EXPECT_EQ(whole.status, 200);
    EXPECT_TRUE(whole.body == video);
    auto range = http_get(server.port(), server.media_path("guide/demo.mp4"), server.host(), "Range: bytes=1000-1999\r\n");
    EXPECT_EQ(range.status, 206);
    EXPECT_EQ(range.body, video.substr(1000, 1000));
    EXPECT_NE(range.head.find("Content-Range: bytes 1000-1999/" + std::to_string(video.size())), std::string::npos);
    auto still = http_get(server.port(), server.media_path("guide/still.png"), server.host());
    EXPECT_EQ(still.status, 200);
    EXPECT_NE(still.head.find("Content-Type: image/png"), std::string::npos) << still.head;

    EXPECT_EQ(http_get(server.port(), server.media_path("desktop.html"), server.host()).status, 404);
    EXPECT_EQ(http_get(server.port(), server.media_path("guide/missing.mp4"), server.host()).status, 404);
    EXPECT_EQ(http_get(server.port(), server.media_path("guide/demo.mp4"), "attacker.example").status, 403);
    EXPECT_EQ(http_get(server.port(), "/00000000000000000000000000000000.page/guide/demo.mp4", server.host()).status, 404);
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

namespace {

// True when the server has closed the connection: it reads the end within `ms`.
bool closed_within(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) != 1) return false;
    char byte;
    return recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

}  // namespace

// Connections that wait too long for a request, or take too long to send one,
// are closed, and no more than the limit are held: a newcomer at the limit
// takes the place of the one that has waited longest. An answer that takes
// longer than the wait is not cut.
TEST(AssetServer, ConnectionsAreBoundedAndThoseThatWaitAreClosed) {
    TempDir tmp;
    const fs::path root = fs::canonical(tmp.path());
    const std::string content = pattern(8 * 1024 * 1024);
    std::ofstream(root / "big.mp4", std::ios::binary) << content;
    shell::AssetScope scope;
    scope.allow_tree(root);
    using namespace std::chrono_literals;
    RunningServer server(scope, nullptr, {.idle = 1500ms, .open = 8});
    ASSERT_EQ(server.error(), "");
    const std::string big = server.path_of((root / "big.mp4").string());

    // a slow reader, busy longer than the wait
    const int slow = connect_to(server.port());
    send_request(slow, "GET", big, server.host(), "");
    std::vector<int> waiting;
    for (int i = 0; i < 7; ++i) waiting.push_back(connect_to(server.port()));
    const std::string half = "GET " + big + " HTTP/1.1\r\nHost: " + server.host() + "\r\n";
    ASSERT_EQ(write(waiting.back(), half.data(), half.size()), static_cast<ssize_t>(half.size()));
    std::this_thread::sleep_for(100ms);
    // past the limit: each newcomer closes the one that has waited longest
    const int newcomer = connect_to(server.port());
    EXPECT_TRUE(closed_within(waiting.front(), 700));
    for (std::size_t i = 1; i < waiting.size(); ++i) EXPECT_FALSE(closed_within(waiting[i], 0)) << i;
    // then the wait runs out for every one that sent no whole request, the half-sent one too
    for (std::size_t i = 1; i < waiting.size(); ++i) EXPECT_TRUE(closed_within(waiting[i], 3000)) << i;
    EXPECT_TRUE(closed_within(newcomer, 3000));

    std::string received;
    char chunk[65536];
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(100ms);
        const ssize_t n = read(slow, chunk, sizeof chunk);
        ASSERT_GT(n, 0) << "cut after " << received.size() << " bytes";
        received.append(chunk, static_cast<std::size_t>(n));
    }
    for (ssize_t n; (n = read(slow, chunk, sizeof chunk)) > 0;) received.append(chunk, static_cast<std::size_t>(n));
    const auto split = received.find("\r\n\r\n");
    ASSERT_NE(split, std::string::npos);
    EXPECT_EQ(received.substr(0, 12), "HTTP/1.1 200");
    EXPECT_TRUE(received.substr(split + 4) == content) << received.size() - split - 4 << " bytes of " << content.size();

    for (int fd : waiting) close(fd);
    close(newcomer);
    close(slow);
    EXPECT_EQ(http_get(server.port(), big, server.host(), "Range: bytes=0-9\r\n").body, content.substr(0, 10));
}

// A request with a malformed field line, which libsoup would drop and serve the
// rest, gets 400 and the connection is closed; on a kept connection too.
TEST(AssetServer, MalformedFieldLinesGetBadRequest) {
    TempDir tmp;
    const fs::path root = fs::canonical(tmp.path());
    std::ofstream(root / "a.png") << "a picture";
    shell::AssetScope scope;
    scope.allow_tree(root);
    RunningServer server(scope);
    ASSERT_EQ(server.error(), "");
    const std::string file = server.path_of((root / "a.png").string());
    struct Case { std::string extra; int status; } cases[] = {
        {"", 200},
        {"Host : other.example\r\n", 400},
        {"X-Any\t: value\r\n", 400},
        {"no colon\r\n", 400},
        {"Transfer-Encoding: chunked\r\n", 400},
    };
    for (const auto& c : cases) {
        const Response r = http_get(server.port(), file, server.host(), c.extra);
        EXPECT_EQ(r.status, c.status) << c.extra;
        if (c.status == 400) {
            EXPECT_NE(r.head.find("Connection: close"), std::string::npos) << r.head;
        }
    }
    KeepAliveClient kept(server.port());
    EXPECT_EQ(kept.get(file, server.host()).body, "a picture");
    EXPECT_EQ(kept.get(file, server.host() + "\r\nHost : other.example").status, 400);
    EXPECT_EQ(kept.get(file, server.host()).status, 0);  // closed
}
