// An asset-server request (Host headers and the path, NUL-separated, the path
// last) against a scope that allows one folder: only a request with the token
// and the one right Host is served, and only a page file under guide/ or a file
// whose real place lies in the allowed folder.

#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fuzz_check.h"
#include "shell/asset_request.h"
#include "shell/asset_scope.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef", kHost = "127.0.0.1:4000";

// A folder with a file and a link that leads out of it, made once per run and
// removed at its end.
const fs::path& allowed_folder() {
    static const fs::path folder = [] {
        static const fs::path root = fs::temp_directory_path() / "larkspire-fuzz-scope";
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(root, ec);
        });
        fs::create_directories(root / "allowed" / "sub");
        std::ofstream(root / "allowed" / "a.png") << "a";
        std::ofstream(root / "outside.png") << "b";
        std::error_code ec;
        fs::create_symlink(root / "outside.png", root / "allowed" / "link.png", ec);
        return fs::canonical(root / "allowed");
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static shell::AssetScope scope;
    static const bool allowed = (scope.allow_tree(allowed_folder()), true);
    (void)allowed;
    std::vector<std::string> hosts = fuzz::parts_of(fuzz::text_of(data, size));
    const std::string path = hosts.back();
    hosts.pop_back();

    // A request line in origin form: the request's host is its Host header's.
    const std::string request_host = hosts.size() == 1 ? hosts[0] : std::string(kHost);
    const shell::AssetDecision d = shell::decide_asset_request(kToken, kHost, hosts, request_host, path, scope);
    if (d.status != 200) return 0;
    FUZZ_CHECK(hosts.size() == 1 && hosts[0] == kHost);
    if (!d.page_file.empty()) {
        FUZZ_CHECK(path.rfind(shell::page_media_prefix(kToken) + "guide/", 0) == 0);
        FUZZ_CHECK(d.page_file.find("/.") == std::string::npos && d.page_file.find("//") == std::string::npos);
        return 0;
    }
    FUZZ_CHECK(path.rfind("/" + std::string(kToken) + "/", 0) == 0);
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(d.path, ec);
    if (ec) {
        // a path the system cannot resolve (a name too long, a loop of links) opens nothing
        const int fd = ::open(d.path.c_str(), O_RDONLY | O_CLOEXEC);
        FUZZ_CHECK(fd < 0);
        return 0;
    }
    const auto [end, _] = std::mismatch(allowed_folder().begin(), allowed_folder().end(), real.begin(), real.end());
    FUZZ_CHECK(end == allowed_folder().end());
    return 0;
}
