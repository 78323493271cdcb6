#pragma once
// Runs the built engine (or a helper program such as ffmpeg) as a real child
// process and collects what it printed.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/files.h"

extern char** environ;

namespace engine_test {

using Json = nlohmann::json;
namespace fs = std::filesystem;

inline std::string engine_path() { return LARKSPIRE_BUILD_DIR "/engine/larkspire-engine"; }

struct RunOptions {
    std::optional<fs::path> tmpdir;  // TMPDIR, TMP and TEMP of the child
    std::optional<fs::path> cwd;
};

struct Finished {
    int exit_code = -1;
    std::string out;          // standard output as it came
    std::vector<Json> lines;  // each line parsed (null when a line is not JSON)
    std::string err;
    long peak_kb = 0;  // the child's largest resident size, as the kernel counted it

    // lines whose "event" is the given text
    std::vector<Json> events(const std::string& kind) const {
        std::vector<Json> found;
        for (const Json& l : lines)
            if (l.is_object() && l.value("event", "") == kind) found.push_back(l);
        return found;
    }
    // the one done or error line's text, for failure messages
    std::string summary() const { return "exit " + std::to_string(exit_code) + "\n" + out + err; }
};

// Runs argv[0] (looked up in PATH when it has no slash) to its end.
inline Finished run_program(const std::vector<std::string>& argv, const RunOptions& options = {}) {
    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
    if (options.cwd) posix_spawn_file_actions_addchdir_np(&fa, options.cwd->c_str());

    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    if (options.tmpdir)
        for (const char* name : {"TMPDIR", "TMP", "TEMP"}) env[name] = options.tmpdir->string();
    std::vector<std::string> env_text;
    for (auto& [k, v] : env) env_text.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (auto& a : argv_copy) args.push_back(a.data());
    args.push_back(nullptr);

    pid_t pid;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (rc != 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        throw std::runtime_error("could not start " + argv[0]);
    }
    Finished f;
    // read both pipes without letting either fill up
    int fds[2] = {out_pipe[0], err_pipe[0]};
    std::string* into[2] = {&f.out, &f.err};
    bool open_[2] = {true, true};
    char buf[65536];
    while (open_[0] || open_[1]) {
        fd_set set;
        FD_ZERO(&set);
        int top = -1;
        for (int i = 0; i < 2; ++i)
            if (open_[i]) FD_SET(fds[i], &set), top = std::max(top, fds[i]);
        if (select(top + 1, &set, nullptr, nullptr, nullptr) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (!open_[i] || !FD_ISSET(fds[i], &set)) continue;
            ssize_t n = read(fds[i], buf, sizeof buf);
            if (n <= 0) open_[i] = false;
            else into[i]->append(buf, static_cast<std::size_t>(n));
        }
    }
    close(fds[0]);
    close(fds[1]);
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    f.peak_kb = usage.ru_maxrss;
    f.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::istringstream lines(f.out);
    for (std::string line; std::getline(lines, line);) f.lines.push_back(Json::parse(line, nullptr, false));
    for (Json& l : f.lines)
        if (l.is_discarded()) l = nullptr;
    return f;
}

inline Finished run_engine(const std::vector<std::string>& args, const RunOptions& options = {}) {
    std::vector<std::string> argv = {engine_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, options);
}

// A job's settings: the methods, the output format ("original" or
// "lossless"), the intensity and the text-removal target.
inline Json job_settings(const std::vector<std::string>& methods, const std::string& format, double intensity,
                         const std::string& target = "") {
    return {{"methods", methods}, {"format", format}, {"intensity", intensity}, {"target", target}};
}

inline Finished protect(const Json& settings, const fs::path& input, const fs::path& out, const RunOptions& options = {}) {
    return run_engine({"--settings", settings.dump(), "--input", input.string(), "--out", out.string()}, options);
}

// A protect run that must succeed: its one done line (null when it failed, with the failure recorded).
inline Json protect_done(const Json& settings, const fs::path& input, const fs::path& out) {
    fs::create_directories(out);
    Finished f = protect(settings, input, out);
    EXPECT_EQ(f.exit_code, 0) << f.summary();
    auto done = f.events("done");
    EXPECT_EQ(done.size(), 1u) << f.out;
    return done.empty() ? Json() : done[0];
}

// Whether one of a done line's warnings holds the words.
inline bool has_warning(const Json& done, const std::string& part) {
    for (const Json& w : done["warnings"])
        if (w.get<std::string>().find(part) != std::string::npos) return true;
    return false;
}

// Tags by their lower-case names (formats spell them differently).
inline std::map<std::string, std::string> lower_tags(const Json& tags) {
    std::map<std::string, std::string> found;
    for (auto& [k, v] : tags.items()) {
        std::string key = k;
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
        if (v.is_string()) found[key] = v.get<std::string>();
    }
    return found;
}

// Names of the entries of a folder, sorted.
inline std::vector<std::string> folder_entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace engine_test
