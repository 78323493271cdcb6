// The shipped installer script, started as the backend starts it: what it
// refuses before it touches anything, and a whole installation from a bundle
// server on this machine (https with a certificate the test makes and trusts).

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "addons/installed_methods.h"
#include "addons/installer.h"
#include "platform/process.h"
#include "platform/json.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using lk::Json;

namespace {

// The test runs the copy in the build folder, so the build must have put install.sh there first.
const fs::path shipped_script = fs::path(LARKSPIRE_BUILD_DIR) / "addon" / "install.sh";

// Holds what one run of the script reported. The script's standard output is a series of JSON
// objects, one per line, and error_text reads the error from the last of them, giving an empty
// string if there is none.
struct ScriptRun {
    std::vector<Json> lines;  // every line, each required to be one JSON object
    std::uint32_t exit_code = 0;
    std::string error_text() const { return lines.empty() ? "" : lines.back().value("error", ""); }
    // Keeps repeated names, because a step may report progress more than once; the expected lists
    // therefore contain pairs such as "bundle", "bundle".
    std::vector<std::string> steps() const {
        std::vector<std::string> out;
        for (const auto& l : lines)
            if (l.value("event", "") == "progress") out.push_back(l.value("step", ""));
        return out;
    }
};

// Takes over the descriptor and closes it on return. It reads until end of file, which comes only
// when no process holds the writing end any more, so a background process that inherited the pipe
// would keep this waiting.
std::string read_all(lk::UniqueFd fd) {
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd.get(), buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

// Runs a command to its end: its standard output and exit code.
std::pair<std::string, std::uint32_t> run_to_end(const lk::Command& command) {
    auto child = lk::spawn_hidden(command);
    EXPECT_TRUE(child.ok()) << child.error();
    // A function that returns a value cannot use the ASSERT macros, so a failed start is recorded
    // above and leaves here with code 255.
    if (!child) return {"", 255};
    // Standard error is emptied on its own thread while this one reads standard output. Otherwise
    // a child that fills the error pipe would block, its output would never end, and both sides
    // would hang.
    std::thread drain(lk::drain_stderr, std::move(child->err));
    std::string out = read_all(std::move(child->out));
    const std::uint32_t code = child->group->wait().value();
    // Must happen before return: destroying a thread that is still joinable terminates the
    // program.
    drain.join();
    return {out, code};
}

// Cuts the output into lines and parses each. A line feed at the very end adds no empty line: for
// "{}\n{}\n" the start moves from 0 to 3 to 6, which is the size, and the loop stops.
ScriptRun parse_run(const std::string& out, std::uint32_t code) {
    ScriptRun run;
    run.exit_code = code;
    std::size_t start = 0;
    while (start < out.size()) {
        const auto end = out.find('\n', start);
        // If the last line has no line feed, the length comes out far too large, and substr limits
        // it to what is left.
        const std::string line = out.substr(start, end - start);
        // Parsing without exceptions turns bad text into a discarded value, which is no object, so
        // the next line reports it with the offending text.
        const Json value = Json::parse(line, nullptr, false);
        EXPECT_TRUE(value.is_object()) << "not an event line: " << line;
        run.lines.push_back(value);
        start = end == std::string::npos ? out.size() : end + 1;
    }
    return run;
}

// Starts the script through the shell, with the script's path as the shell's first argument. It
// adds no environment variables, so the script does not learn of a test certificate this way.
ScriptRun run_script(const fs::path& script, std::vector<std::string> args) {
    args.insert(args.begin(), script.string());
    auto [out, code] = run_to_end(lk::Command(larkspire::installer_shell, args));
    return parse_run(out, code);
}

// The complete set of four options. The refusal tests swap in one bad value at a time, so the
// error can be traced to that value.
std::vector<std::string> install_args(const std::string& method, const std::string& dest, const std::string& url,
                                      const std::string& hash) {
    return {"-Method", method, "-Dest", dest, "-BundleUrl", url, "-BundleSha256", hash};
}

// The tool prints the digest first and then the file name, so the first 64 characters are the
// hash.
std::string sha256_of(const fs::path& file) {
    auto [out, code] = run_to_end(lk::Command("/usr/bin/sha256sum", {file.string()}));
    return out.substr(0, 64);
}

// Tests that need the https server skip themselves when either program is absent.
bool tools_present() { return fs::exists("/usr/bin/python3") && fs::exists("/usr/bin/openssl"); }

// An https server on this machine over a folder of bundles, with a copy of the
// shipped add-on folder whose models.lock.json the test writes.
class BundleServer {
public:
    // Must stay the first member: the paths below, and home further down, are built from it, and
    // members are initialised in the order of their declaration.
    TempDir tmp;
    fs::path files = tmp / "served";
    // A private copy of the add-on folder, so each test can write its own models.lock.json next to
    // the script without changing the shipped folder.
    fs::path addon = tmp / "addon";
    fs::path dest = tmp / "Larkspire" / "a";
    std::string cert = (tmp / "cert.pem").string();
    // Stays empty if the server could not be started.
    std::string base;

    // Prepares the folders, makes a key and certificate, starts the server and waits until it has
    // announced its port. When it returns without a recorded failure, base is ready to be put into
    // URLs.
    BundleServer() {
        fs::create_directories(files);
        fs::create_directories(addon);
        fs::copy_file(shipped_script, addon / "install.sh");
        // An empty lock by default, for bundles that need no model files; tests that do need some
        // overwrite it.
        write(addon / "models.lock.json", "{}");
        const std::string key = (tmp / "key.pem").string();
        auto made = run_to_end(lk::Command("/usr/bin/openssl",
                                           {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
                                            "-addext", "subjectAltName=IP:127.0.0.1", "-days", "1", "-keyout", key,
                                            "-out", cert}));
        EXPECT_EQ(made.second, 0u);
        // Port 0 lets the system choose a free port, so parallel runs do not collide. The script
        // prints the number once the socket is bound and wrapped, and flushes it, because output
        // to a pipe is buffered and the constructor would otherwise wait without end.
        write(tmp / "serve.py",
              "import http.server, ssl, sys, os\n"
              "os.chdir(sys.argv[1])\n"
              "class Cached(http.server.SimpleHTTPRequestHandler):\n"
              "    def end_headers(self):\n"
              "        # as a package index answers: responses that a client may keep\n"
              "        self.send_header('Cache-Control', 'max-age=600')\n"
              "        super().end_headers()\n"
              "s = http.server.HTTPServer(('127.0.0.1', 0), Cached)\n"
              "c = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
              "c.load_cert_chain(sys.argv[2], sys.argv[3])\n"
              "s.socket = c.wrap_socket(s.socket, server_side=True)\n"
              "print(s.server_address[1], flush=True)\n"
              "s.serve_forever()\n");
        auto server = lk::spawn_hidden(
            lk::Command("/usr/bin/python3", {(tmp / "serve.py").string(), files.string(), cert, key}));
        EXPECT_TRUE(server.ok());
        if (!server) return;
        server_ = std::move(server->group);
        // Python's request handler logs each request to standard error. If nobody read that pipe,
        // it could fill up and block the server in the middle of a test.
        drain_ = std::thread(lk::drain_stderr, std::move(server->err));
        std::string port;
        // Reads byte by byte up to the line feed, which also makes the constructor wait until the
        // server is bound. If the server dies first, the read returns 0 and the port stays empty.
        char c;
        while (read(server->out.get(), &c, 1) == 1 && c != '\n') port += c;
        out_ = std::move(server->out);
        // Uses the address and not "localhost", since the certificate names just the address.
        base = "https://127.0.0.1:" + port;
    }
    // The order matters. Ending the server closes its standard error, which lets the draining
    // thread finish; joining first would wait for a process that runs forever. The two checks
    // cover a server that did not start.
    ~BundleServer() {
        if (server_) server_->end();
        out_.reset();
        if (drain_.joinable()) drain_.join();
    }

    // The temporary stream is closed when the statement ends, so a program started on the next
    // line sees the complete file. An existing file is replaced.
    static void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

    // A zip of the given members (name, content) among the served files.
    void zip(const std::string& name, const std::vector<std::pair<std::string, std::string>>& members) {
        // Names and contents travel in a JSON file, so quotes, line feeds and paths such as
        // ../escaped.py reach Python unchanged. Each member becomes a two-item list of name and
        // content.
        Json list = Json::array();
        for (const auto& [member, content] : members) list.push_back({member, content});
        write(tmp / "members.json", list.dump());
        // A name starting with "link:" becomes a symbolic link: the rest is the entry's name, the
        // content is the target, and the mode bits in the upper half of external_attr mark it as a
        // link. So {"link:lib", "/etc"} stores lib pointing to /etc. Other names are stored as
        // given, which is how the escaping and absolute paths get into an archive.
        auto made = run_to_end(lk::Command(
            "/usr/bin/python3",
            {"-c",
             "import json, sys, zipfile\n"
             "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
             "    for name, content in json.load(open(sys.argv[2])):\n"
             "        if name.startswith('link:'):\n"
             "            i = zipfile.ZipInfo(name[5:]); i.external_attr = 0o120777 << 16\n"
             "            z.writestr(i, content)\n"
             "        else:\n"
             "            z.writestr(name, content)\n",
             (files / name).string(), (tmp / "members.json").string()}));
        EXPECT_EQ(made.second, 0u);
    }

    // A wheel of `name` 1.0 holding the given files, on the served package index
    // (simple/<name>/); answers its SHA-256.
    std::string wheel(const std::string& name, const std::vector<std::pair<std::string, std::string>>& members) {
        Json list = Json::array();
        for (const auto& [member, content] : members) list.push_back({member, content});
        write(tmp / "wheel.json", list.dump());
        // pip looks for a package under simple/<name>/. The server answers a request for a folder
        // with an HTML list of links, and that is all pip needs as an index page.
        fs::create_directories(this->files / "simple" / name);
        const fs::path wheel = this->files / "simple" / name / (name + "-1.0-py3-none-any.whl");
        // Adds the metadata that makes a plain zip a wheel. RECORD lists each file with its hash
        // and size, and its own line leaves both empty, since a file cannot contain its own hash.
        auto made = run_to_end(lk::Command(
            "/usr/bin/python3",
            {"-c",
             "import base64, hashlib, json, sys, zipfile\n"
             "name, out = sys.argv[1], sys.argv[2]\n"
             "files = json.load(open(sys.argv[3]))\n"
             "info = name + '-1.0.dist-info/'\n"
             "files += [[info + 'METADATA', 'Metadata-Version: 2.1\\nName: %s\\nVersion: 1.0\\n' % name],\n"
             "          [info + 'WHEEL', 'Wheel-Version: 1.0\\nGenerator: test\\nRoot-Is-Purelib: true\\nTag: py3-none-any\\n']]\n"
             "record = ''\n"
             "for member, content in files:\n"
             "    digest = base64.urlsafe_b64encode(hashlib.sha256(content.encode()).digest()).rstrip(b'=').decode()\n"
             "    record += '%s,sha256=%s,%d\\n' % (member, digest, len(content.encode()))\n"
             "files.append([info + 'RECORD', record + info + 'RECORD,,\\n'])\n"
             "with zipfile.ZipFile(out, 'w') as z:\n"
             "    for member, content in files:\n"
             "        z.writestr(member, content)\n",
             name, wheel.string(), (tmp / "wheel.json").string()}));
        EXPECT_EQ(made.second, 0u);
        return sha256_of(wheel);
    }

    // Runs the add-on folder's installer as the backend does, trusting the
    // test's certificate, with a home of the test's own.
    ScriptRun install(const std::string& method, const std::string& bundle, const std::string& sha) {
        // The command comes from the backend's own function, so the tests also cover the arguments
        // it builds, not just the script.
        lk::Command command = larkspire::installer_command(larkspire::installer_shell, addon / "install.sh", method,
                                                           dest, base + "/" + bundle, sha);
        // SSL_CERT_FILE is read by Python's ssl module through OpenSSL, REQUESTS_CA_BUNDLE by the
        // requests library that pip carries. Both point to the test's certificate, so the script's
        // own download and pip's accept the server.
        command.env.emplace_back("SSL_CERT_FILE", cert);
        command.env.emplace_back("REQUESTS_CA_BUNDLE", cert);
        // With home and cache folder redirected, whatever the installation writes there lands in
        // the temporary tree, where a test can look for it, and not in the account of whoever runs
        // the tests.
        command.env.emplace_back("HOME", home.string());
        command.env.emplace_back("XDG_CACHE_HOME", (home / ".cache").string());
        auto [out, code] = run_to_end(command);
        return parse_run(out, code);
    }

    // No code in this class creates the folder, so something found in it after a run was put there
    // by the installation.
    fs::path home = tmp / "home";

private:
    // Keeps the process group alive as long as the object exists; null if the start failed.
    std::shared_ptr<lk::KillOnClose> server_;
    lk::UniqueFd out_;
    std::thread drain_;
};

// The smallest useful bundle: adapter.py, a requirements.lock without packages, so pip needs no
// index, and a file in a subfolder to show that folders are unpacked.
const std::vector<std::pair<std::string, std::string>> sound_bundle = {
    {"adapter.py", "print('adapter')\n"},
    {"requirements.lock", "# no packages\n"},
    {"lib/helper.py", "x = 1\n"},
};

}  // namespace

// Checks the order of work: arguments are examined before anything is written or downloaded. Each
// row must produce a single error event, exit code 1 and no data folder. The method id is held to
// its length (one letter is too short, 33 too long) and to its characters, so "mist/../.." cannot
// become a path.
TEST(InstallScript, RefusesBadArgumentsBeforeTouchingAnything) {
    TempDir tmp;
    const std::string dest = (tmp / "Larkspire" / "a").string();
    const std::string url = "https://bundles.example/gpu/mist-1.zip", sha(64, 'c');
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
        const ScriptRun run = run_script(shipped_script, c.args);
        // Exactly one line means that not even the "start" progress event came before the refusal.
        ASSERT_EQ(run.lines.size(), 1u) << c.error;
        EXPECT_EQ(run.lines[0], (Json{{"event", "error"}, {"error", c.error}}));
        EXPECT_EQ(run.exit_code, 1u) << c.error;
        // Looks at the parent of the destination, so a half-made path would be noticed too.
        EXPECT_FALSE(fs::exists(tmp / "Larkspire")) << c.error;
    }
}

// A download that fails leaves no scratch files and no half-installed method.
TEST(InstallScript, FailedDownloadLeavesNothingBehind) {
    if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "the installer needs python3";
    TempDir tmp;
    const fs::path dest = tmp / "a";
    // Nothing listens on port 1 of this machine.
    const ScriptRun run =
        run_script(shipped_script, install_args("mist", dest.string(), "https://127.0.0.1:1/mist-1.zip",
                                                std::string(64, 'c')));
    // At least two events, the start and the error; the checks below read the first and the last.
    ASSERT_GE(run.lines.size(), 2u);
    EXPECT_EQ(run.lines.front(), (Json{{"event", "progress"}, {"step", "start"}, {"progress", 0}}));
    // rfind with position 0 tests whether the text starts with the phrase. What follows is the
    // system's own reason and is not compared.
    EXPECT_EQ(run.error_text().rfind("could not download the method's code: ", 0), 0u) << run.error_text();
    EXPECT_EQ(run.exit_code, 1u);
    // The scratch folder c must still exist and be empty, because is_empty throws for a path that
    // does not exist.
    EXPECT_TRUE(fs::is_empty(dest / "c"));
    EXPECT_FALSE(fs::exists(dest / "r" / "mist"));
    EXPECT_FALSE(fs::exists(dest / "v" / "mist"));
}

// A scratch folder that is a link would put the download, the environment and
// their removal wherever it leads: the script refuses it and writes nothing there.
TEST(InstallScript, RefusesAScratchFolderThatIsALink) {
    if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "the installer needs python3";
    TempDir tmp;
    const fs::path dest = tmp / "a";
    fs::create_directories(tmp / "precious" / "album");
    std::ofstream(tmp / "precious" / "album" / "photo.txt") << "photo";
    // The destination has to exist before a link can be created inside it, and the script then
    // finds its scratch folder already taken.
    fs::create_directories(dest);
    fs::create_directory_symlink(tmp / "precious", dest / "c");
    const ScriptRun run =
        run_script(shipped_script, install_args("mist", dest.string(), "https://127.0.0.1:1/mist-1.zip",
                                                std::string(64, 'c')));
    EXPECT_EQ(run.error_text(), "the scratch folder " + (dest / "c").string() + " is a link or no folder");
    EXPECT_EQ(run.exit_code, 1u);
    // Compares the complete listing, so a file added to the linked folder would show up as well as
    // one removed. Each folder there has a single entry, which makes the order predictable.
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(tmp / "precious")) left.push_back(e.path().string());
    EXPECT_EQ(left, (std::vector<std::string>{(tmp / "precious" / "album").string(),
                                              (tmp / "precious" / "album" / "photo.txt").string()}));
}

// Takes one method through the complete installation, with a bundle and one model file from the
// local server. It then installs the same method again over the first, which must succeed and not
// trip over the existing folders.
TEST(InstallScript, InstallsAVerifiedBundle) {
    if (!tools_present()) GTEST_SKIP() << "needs python3 and openssl";
    BundleServer server;
    server.zip("mist-1.zip", sound_bundle);
    BundleServer::write(server.files / "mist.bin", "weights");
    // The entry applies to mist through its methods list, and its dest is relative to the m
    // folder, so the file ends up at m/weights/mist.bin.
    BundleServer::write(server.addon / "models.lock.json",
                        Json{{"files",
                              {{{"dest", "weights/mist.bin"},
                                {"url", server.base + "/mist.bin"},
                                {"sha256", sha256_of(server.files / "mist.bin")},
                                {"methods", {"mist"}}}}}}
                            .dump());
    const ScriptRun run = server.install("mist", "mist-1.zip", sha256_of(server.files / "mist-1.zip"));
    // Ends the test if there was no output, since back() on an empty list is undefined.
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.back(), Json({{"event", "done"}})) << run.error_text();
    EXPECT_EQ(run.exit_code, 0u);
    // Fixes the order of the steps as well as their number. The bundle is dealt with before the
    // environment is made, and the weights come last.
    EXPECT_EQ(run.steps(), (std::vector<std::string>{"start", "python", "bundle", "bundle", "venv", "packages",
                                                     "packages", "weights", "weights"}));
    EXPECT_TRUE(larkspire::method_installed(server.dest, "mist"));
    EXPECT_TRUE(fs::exists(server.dest / "r" / "mist" / "lib" / "helper.py"));
    EXPECT_TRUE(fs::exists(server.dest / "m" / "weights" / "mist.bin"));
    // A successful run has to empty its scratch folder just as a failed one does.
    EXPECT_TRUE(fs::is_empty(server.dest / "c"));

    // Installing again replaces the method in place.
    const ScriptRun again = server.install("mist", "mist-1.zip", sha256_of(server.files / "mist-1.zip"));
    EXPECT_EQ(again.exit_code, 0u) << again.error_text();
    EXPECT_TRUE(larkspire::method_installed(server.dest, "mist"));
}

// Feeds the installer bundles that each break one rule: a wrong checksum, member paths that leave
// the folder, a link, a missing adapter.py, and package lists that are not pinned exactly. Each
// must fail with its own message and leave neither code, environment nor scratch files. The cases
// share one destination, so leftovers of one would also be noticed in the next.
TEST(InstallScript, RefusesWhatDoesNotCheckOut) {
    if (!tools_present()) GTEST_SKIP() << "needs python3 and openssl";
    BundleServer server;
    server.zip("sound.zip", sound_bundle);
    server.zip("escape.zip", {{"adapter.py", "x"}, {"requirements.lock", ""}, {"../escaped.py", "x"}});
    server.zip("absolute.zip", {{"adapter.py", "x"}, {"requirements.lock", ""}, {"/tmp/absolute.py", "x"}});
    server.zip("link.zip", {{"adapter.py", "x"}, {"requirements.lock", ""}, {"link:lib", "/etc"}});
    server.zip("incomplete.zip", {{"requirements.lock", ""}});
    server.zip("unpinned.zip", {{"adapter.py", "x"}, {"requirements.lock", "torch\n"}});
    server.zip("plainindex.zip",
               {{"adapter.py", "x"}, {"requirements.lock", "--extra-index-url http://example.org/simple\n"}});
    // A well-formed hash for the lines below, so that they are refused for the way they name the
    // version or source and not for lacking a hash. Only shorthash.zip gets its pin right and its
    // hash wrong.
    const std::string hash = " --hash=sha256:" + std::string(64, 'a') + "\n";
    // A direct URL may name a source package, whose build pip would run,
    // whatever an "==" in its environment marker says.
    server.zip("direct.zip", {{"adapter.py", "x"},
                              {"requirements.lock", "evil @ https://127.0.0.1:1/evil-1.0.tar.gz ; python_version == \"3.11\"" + hash}});
    server.zip("directwheel.zip", {{"adapter.py", "x"}, {"requirements.lock", "evil@https://127.0.0.1:1/evil-1.0-py3-none-any.whl" + hash}});
    // "torch==2.*" contains "==" but matches many versions, so looking for the two signs alone
    // would let it through. The rows after it vary the same idea with "===" and a range.
    server.zip("wildcard.zip", {{"adapter.py", "x"}, {"requirements.lock", "torch==2.*" + hash}});
    server.zip("arbitrary.zip", {{"adapter.py", "x"}, {"requirements.lock", "torch===2.0" + hash}});
    server.zip("range.zip", {{"adapter.py", "x"}, {"requirements.lock", "torch>=2.0,==2.1" + hash}});
    server.zip("shorthash.zip", {{"adapter.py", "x"}, {"requirements.lock", "torch==2.0 --hash=sha256:abc\n"}});
    const struct {
        const char* bundle;
        bool right_sha;
        const char* error_start;
    } cases[] = {
        {"sound.zip", false, "the downloaded code does not match its checksum"},
        {"escape.zip", true, "could not unpack the method's code: unsafe member name: ../escaped.py"},
        {"absolute.zip", true, "could not unpack the method's code: unsafe member name: /tmp/absolute.py"},
        {"link.zip", true, "could not unpack the method's code: the archive holds a link: lib"},
        {"incomplete.zip", true, "the method's code is incomplete"},
        {"unpinned.zip", true, "the method's package list is not safe to install: requirement not pinned"},
        {"plainindex.zip", true, "the method's package list is not safe to install: requirements option not allowed"},
        {"direct.zip", true, "the method's package list is not safe to install: requirement not pinned"},
        {"directwheel.zip", true, "the method's package list is not safe to install: requirement not pinned"},
        {"wildcard.zip", true, "the method's package list is not safe to install: requirement not pinned"},
        {"arbitrary.zip", true, "the method's package list is not safe to install: requirement not pinned"},
        {"range.zip", true, "the method's package list is not safe to install: requirement not pinned"},
        {"shorthash.zip", true, "the method's package list is not safe to install: requirement not pinned"},
    };
    for (const auto& c : cases) {
        // The false checksum has the right length and alphabet, so it passes the argument check
        // and the run gets as far as comparing it with the downloaded file.
        const std::string sha = c.right_sha ? sha256_of(server.files / c.bundle) : std::string(64, '0');
        const ScriptRun run = server.install("mist", c.bundle, sha);
        EXPECT_EQ(run.exit_code, 1u) << c.bundle;
        EXPECT_EQ(run.error_text().rfind(c.error_start, 0), 0u) << c.bundle << ": " << run.error_text();
        EXPECT_FALSE(fs::exists(server.dest / "r" / "mist")) << c.bundle;
        EXPECT_FALSE(fs::exists(server.dest / "v" / "mist")) << c.bundle;
        EXPECT_TRUE(fs::is_empty(server.dest / "c")) << c.bundle;
    }
    // This path lies outside the temporary tree, so the checks in the loop would not notice a file
    // unpacked there.
    EXPECT_FALSE(fs::exists("/tmp/absolute.py"));
}

// A server whose certificate nobody vouches for is refused.
TEST(InstallScript, RefusesAnUntrustedServer) {
    if (!tools_present()) GTEST_SKIP() << "needs python3 and openssl";
    BundleServer server;
    server.zip("mist-1.zip", sound_bundle);
    // Calls run_script and not server.install, which would hand the script the test's certificate.
    // The checksum is correct, so the certificate is the one thing left to object to.
    const ScriptRun run = run_script(server.addon / "install.sh",
                                     install_args("mist", server.dest.string(), server.base + "/mist-1.zip",
                                                  sha256_of(server.files / "mist-1.zip")));
    // Looks for the constant name from OpenSSL's message, because the wording around it differs
    // between versions.
    EXPECT_NE(run.error_text().find("CERTIFICATE_VERIFY_FAILED"), std::string::npos) << run.error_text();
    EXPECT_FALSE(fs::exists(server.dest / "r" / "mist"));
    EXPECT_TRUE(fs::is_empty(server.dest / "c"));
}

// Packages: pinned wheels from the index are installed, without pip's cache,
// which would fill the user's ~/.cache/pip where a removal never reaches.
TEST(InstallScript, InstallsPinnedWheelsWithoutACache) {
    if (!tools_present()) GTEST_SKIP() << "needs python3 and openssl";
    BundleServer server;
    const std::string sha = server.wheel("kind", {{"kind.py", "value = 1\n"}});
    // The package list names the local index and pins one wheel. An environment marker between the
    // version and the hash is allowed, as long as the version is exact.
    server.zip("mist-1.zip", {{"adapter.py", "x"},
                              {"requirements.lock", "--index-url " + server.base + "/simple/\n"
                               "kind==1.0 ; python_version >= \"3\" --hash=sha256:" + sha + "\n"}});
    const ScriptRun run = server.install("mist", "mist-1.zip", sha256_of(server.files / "mist-1.zip"));
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.back(), Json({{"event", "done"}})) << run.error_text();
    EXPECT_TRUE(larkspire::method_installed(server.dest, "mist"));
    // The server marks its answers as cacheable for 600 seconds, so a pip that kept a cache would
    // have something to store. An absent folder thus shows that caching was off, not that there
    // was nothing to cache.
    EXPECT_FALSE(fs::exists(server.home / ".cache" / "pip"));
    EXPECT_FALSE(fs::exists(server.home / ".cache"));
}

// A wheel's .pth file would run its import lines whenever the environment's
// Python starts (the weights step starts it): such a package is refused.
TEST(InstallScript, RefusesAPackageThatRunsCodeAtStart) {
    if (!tools_present()) GTEST_SKIP() << "needs python3 and openssl";
    BundleServer server;
    // The .pth line would create this file if Python ran it, so its absence at the end shows that
    // the code did not run.
    const fs::path marker = server.tmp / "ran";
    const std::string sha =
        server.wheel("evil", {{"evil.pth", "import os; open(" + Json(marker.string()).dump() + ", 'w')\n"}});
    server.zip("mist-1.zip", {{"adapter.py", "x"},
                              {"requirements.lock", "--index-url " + server.base + "/simple/\n"
                               "evil==1.0 --hash=sha256:" + sha + "\n"}});
    // An entry with a repo and revision gives the weights step something to do. Without it the
    // environment's Python might not be started, and the marker would prove little.
    BundleServer::write(server.addon / "models.lock.json",
                        Json{{"files", {{{"repo", "org/model"}, {"revision", std::string(40, 'a')}, {"methods", {"mist"}}}}}}
                            .dump());
    const ScriptRun run = server.install("mist", "mist-1.zip", sha256_of(server.files / "mist-1.zip"));
    EXPECT_EQ(run.exit_code, 1u);
    EXPECT_EQ(run.error_text(), "the method's packages hold a start-up file (.pth) that Python would run");
    // The error text alone would not be enough: the refusal must come before the environment's
    // Python has had a chance to run the line.
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_FALSE(larkspire::method_installed(server.dest, "mist"));
    EXPECT_TRUE(fs::is_empty(server.dest / "c"));
}

// A failure of pip names the log that holds what pip said.
TEST(InstallScript, APackageFailureNamesTheLog) {
    if (!tools_present()) GTEST_SKIP() << "needs python3 and openssl";
    BundleServer server;
    // An empty folder gives the package an index page without files, so pip reaches the index and
    // fails for want of a matching version.
    fs::create_directories(server.files / "simple" / "missing");
    server.zip("mist-1.zip", {{"adapter.py", "x"},
                              {"requirements.lock", "--index-url " + server.base + "/simple/\n"
                               "missing==1.0 --hash=sha256:" + std::string(64, 'a') + "\n"}});
    const ScriptRun run = server.install("mist", "mist-1.zip", sha256_of(server.files / "mist-1.zip"));
    EXPECT_EQ(run.exit_code, 1u);
    // The log lies next to the scratch folder and not in it, so it outlasts the cleanup that the
    // last check of this test requires.
    const fs::path log = server.dest / "install-mist.log";
    EXPECT_EQ(run.error_text(), "could not install the method's packages (see " + log.string() + ")");
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    // The pinned requirement must appear in the log, which shows that pip's own explanation was
    // kept and not just an empty file created.
    EXPECT_NE(text.find("missing==1.0"), std::string::npos) << text;
    EXPECT_TRUE(fs::is_empty(server.dest / "c"));
}

// Values of the model lock reach the script as lines: a URL holding a tab and a
// line feed must not add a line of its own, and no path leaves m/.
TEST(InstallScript, ModelLockValuesStayInTheirLine) {
    if (!tools_present()) GTEST_SKIP() << "needs python3 and openssl";
    BundleServer server;
    server.zip("mist-1.zip", sound_bundle);
    BundleServer::write(server.files / "evil.bin", "evil");
    const std::string sha = sha256_of(server.files / "evil.bin");
    // The value starts as a proper URL, then goes on with a tab, a checksum, a line feed and a
    // second "file" record with a path of its own. Written unchecked into a list with one record
    // per line, it would read as two downloads.
    const std::string injected = server.base + "/evil.bin\t" + sha + "\nfile\t../../escaped.bin\t" + server.base +
                                 "/evil.bin\t" + sha;
    BundleServer::write(server.addon / "models.lock.json",
                        Json{{"files", {{{"dest", "weights/a.bin"}, {"url", injected}, {"sha256", sha}, {"methods", {"mist"}}}}}}
                            .dump());
    const ScriptRun run = server.install("mist", "mist-1.zip", sha256_of(server.files / "mist-1.zip"));
    EXPECT_EQ(run.exit_code, 1u);
    // The complete value is judged as a URL and refused, which stops the run. The message names
    // the entry by its dest and does not repeat the bad text.
    EXPECT_EQ(run.error_text(), "could not read the model list: models.lock.json has no https URL and checksum for weights/a.bin");
    EXPECT_FALSE(fs::exists(server.dest.parent_path().parent_path() / "escaped.bin"));
    // The entry's proper destination must stay empty too, so the run may not shorten the value at
    // the tab and download the first part.
    EXPECT_FALSE(fs::exists(server.dest / "m" / "weights" / "a.bin"));
    EXPECT_FALSE(larkspire::method_installed(server.dest, "mist"));
}
