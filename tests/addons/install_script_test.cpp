// The shipped installer script, run by /bin/sh as the backend runs it: what it
// refuses before it touches anything, and downloads it refuses.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "platform/process.h"
#include "shell/json.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using shell::Json;

namespace {

const fs::path script = fs::path(LARKSPIRE_BUILD_DIR) / "addon" / "install.sh";
const std::string sha(64, 'c');

struct ScriptRun {
    std::vector<Json> lines;  // every line, each required to be one JSON object
    std::uint32_t exit_code = 0;
    std::string error_text() const { return lines.empty() ? "" : lines.back().value("error", ""); }
};

std::string read_all(lk::UniqueFd fd) {
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd.get(), buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

ScriptRun run_script(std::vector<std::string> args) {
    args.insert(args.begin(), script.string());
    auto child = lk::spawn_hidden(lk::Command("/bin/sh", args));
    EXPECT_TRUE(child.ok()) << child.error();
    ScriptRun run;
    if (!child) return run;
    std::thread drain(lk::drain_stderr, std::move(child->err));
    const std::string out = read_all(std::move(child->out));
    run.exit_code = child->group->wait().value();
    drain.join();
    std::size_t start = 0;
    while (start < out.size()) {
        const auto end = out.find('\n', start);
        const std::string line = out.substr(start, end - start);
        const Json value = Json::parse(line, nullptr, false);
        EXPECT_TRUE(value.is_object()) << "not an event line: " << line;
        run.lines.push_back(value);
        start = end == std::string::npos ? out.size() : end + 1;
    }
    return run;
}

std::vector<std::string> install_args(const std::string& method, const std::string& dest, const std::string& url,
                                      const std::string& hash) {
    return {"-Method", method, "-Dest", dest, "-BundleUrl", url, "-BundleSha256", hash};
}

}  // namespace

TEST(InstallScript, RefusesBadArgumentsBeforeTouchingAnything) {
    TempDir tmp;
    const std::string dest = (tmp / "Larkspire" / "a").string();
    const std::string url = "https://bundles.example/gpu/mist-1.zip";
    const struct {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{}, "the installer was started without -Method"},
        {{"-Method"}, "the installer was started without a value for -Method"},
        {{"-Method", "mist", "-Dest", dest, "-BundleUrl", url}, "the installer was started without -BundleSha256"},
        {{"-Method", "mist", "-Verbose", "1"}, "the installer was started with an unknown argument: -Verbose"},
        {install_args("Mist", dest, url, sha), "invalid method id"},
        {install_args("m", dest, url, sha), "invalid method id"},
        {install_args("mist/../..", dest, url, sha), "invalid method id"},
        {install_args(std::string(33, 'm'), dest, url, sha), "invalid method id"},
        {install_args("mist", "relative/a", url, sha), "the data folder must be an absolute path"},
        {install_args("mist", dest, "http://bundles.example/mist-1.zip", sha),
         "the bundle must be downloaded over https"},
        {install_args("mist", dest, "file:///etc/passwd", sha), "the bundle must be downloaded over https"},
        {install_args("mist", dest, "https://", sha), "the bundle must be downloaded over https"},
        {install_args("mist", dest, "https://bundles.example/a b.zip", sha),
         "the bundle URL holds characters that are not allowed"},
        {install_args("mist", dest, "https://bundles.example/\"x.zip", sha),
         "the bundle URL holds characters that are not allowed"},
        {install_args("mist", dest, url, std::string(64, 'C')),
         "the bundle checksum must be 64 lower-case hexadecimal digits"},
        {install_args("mist", dest, url, std::string(63, 'c')),
         "the bundle checksum must be 64 lower-case hexadecimal digits"},
        {install_args("mist", dest, url, std::string(63, 'c') + "g"),
         "the bundle checksum must be 64 lower-case hexadecimal digits"},
    };
    for (const auto& c : cases) {
        const ScriptRun run = run_script(c.args);
        ASSERT_EQ(run.lines.size(), 1u) << c.error;
        EXPECT_EQ(run.lines[0], (Json{{"event", "error"}, {"error", c.error}}));
        EXPECT_EQ(run.exit_code, 1u) << c.error;
        EXPECT_FALSE(fs::exists(tmp / "Larkspire")) << c.error;
    }
}

// A download that fails leaves no scratch files and no half-installed method.
TEST(InstallScript, FailedDownloadLeavesNothingBehind) {
    if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "the installer needs python3";
    TempDir tmp;
    const fs::path dest = tmp / "a";
    // Nothing listens on port 1 of this machine.
    const ScriptRun run = run_script(install_args("mist", dest.string(), "https://127.0.0.1:1/mist-1.zip", sha));
    ASSERT_GE(run.lines.size(), 2u);
    EXPECT_EQ(run.lines.front(), (Json{{"event", "progress"}, {"step", "start"}, {"progress", 0}}));
    EXPECT_EQ(run.lines.back()["event"], "error");
    EXPECT_EQ(run.error_text().rfind("could not download the method's code: ", 0), 0u) << run.error_text();
    EXPECT_EQ(run.exit_code, 1u);
    EXPECT_TRUE(fs::is_empty(dest / "c"));
    EXPECT_FALSE(fs::exists(dest / "r" / "mist"));
    EXPECT_FALSE(fs::exists(dest / "v" / "mist"));
}

// A server whose certificate nobody vouches for is refused.
TEST(InstallScript, RefusesAnUntrustedServer) {
    if (!fs::exists("/usr/bin/python3") || !fs::exists("/usr/bin/openssl")) GTEST_SKIP() << "needs python3 and openssl";
    TempDir tmp;
    const std::string key = (tmp / "key.pem").string(), cert = (tmp / "cert.pem").string();
    auto made = lk::spawn_hidden(lk::Command("/usr/bin/openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes",
                                                                  "-subj", "/CN=127.0.0.1", "-days", "1", "-keyout",
                                                                  key, "-out", cert}));
    ASSERT_TRUE(made.ok());
    std::thread drain(lk::drain_stderr, std::move(made->err));
    read_all(std::move(made->out));
    ASSERT_EQ(made->group->wait().value(), 0u);
    drain.join();

    // Serves a bundle whose bytes would match, so only the certificate can stop it.
    std::ofstream(tmp / "mist-1.zip") << "bundle";
    std::ofstream(tmp / "serve.py") << "import http.server, ssl, sys, os\n"
                                       "os.chdir(sys.argv[1])\n"
                                       "s = http.server.HTTPServer(('127.0.0.1', 0), http.server.SimpleHTTPRequestHandler)\n"
                                       "c = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
                                       "c.load_cert_chain(sys.argv[2], sys.argv[3])\n"
                                       "s.socket = c.wrap_socket(s.socket, server_side=True)\n"
                                       "print(s.server_address[1], flush=True)\n"
                                       "s.serve_forever()\n";
    auto server = lk::spawn_hidden(lk::Command("/usr/bin/python3", {(tmp / "serve.py").string(), tmp.path().string(), cert, key}));
    ASSERT_TRUE(server.ok());
    std::string port;
    char c;
    while (read(server->out.get(), &c, 1) == 1 && c != '\n') port += c;
    ASSERT_FALSE(port.empty());

    const fs::path dest = tmp / "a";
    const std::string bundle_sha = "1e6ed65d77d6364eeaed5a745ba5c4985ae2b700dd85d7cf7f027bdf294a33fc";
    const ScriptRun run = run_script(install_args("mist", dest.string(), "https://127.0.0.1:" + port + "/mist-1.zip", bundle_sha));
    server->group->end();
    EXPECT_NE(run.error_text().find("CERTIFICATE_VERIFY_FAILED"), std::string::npos) << run.error_text();
    EXPECT_FALSE(fs::exists(dest / "r" / "mist"));
    EXPECT_TRUE(fs::is_empty(dest / "c"));
}
