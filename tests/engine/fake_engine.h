#pragma once
// Scripted stand-ins for the engine, and a backend to drive commands through: a
// real shell::App with the state objects registered, its cache folder in a fresh
// folder, and a fake engine at <folder>/engine/larkspire-engine.
//
// A fake engine is a /bin/sh script whose body a test writes. Before the body
// runs, a protect run's arguments are in $settings, $input and $out; "$@" is
// left as it came.

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/jobs.h"
#include "engine/methods.h"
#include "engine/engine_state.h"
#include "shell/app.h"
#include "support/env_guard.h"
#include "support/recording.h"
#include "support/temp_dir.h"
#include "platform/json.h"

namespace fs = std::filesystem;
using lk::Json;

inline constexpr const char* fake_engine_prologue = R"(#!/bin/sh
settings= input= out=
lk_args() {
  while [ $# -gt 1 ]; do
    case "$1" in
      --settings) settings=$2; shift ;;
      --input) input=$2; shift ;;
      --out) out=$2; shift ;;
    esac
    shift
  done
}
lk_args "$@"
)";

// Writes the script at `program` (replacing a running one safely).
inline void write_fake_engine(const fs::path& program, const std::string& body) {
    fs::create_directories(program.parent_path());
    const fs::path staging = program.string() + ".new";
    {
        std::ofstream out(staging);
        out << fake_engine_prologue << body << "\n";
    }
    fs::permissions(staging, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    fs::rename(staging, program);
}

inline constexpr const char* test_job_id = "0b1c2d3e-4f50-4172-8394-a5b6c7d8e9f0";

// A job id of its own for each n.
inline std::string job_id(unsigned n) {
    char text[37];
    std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012x", n, n);
    return text;
}

class Backend {
public:
    Backend() {
        env_.set("XDG_CACHE_HOME", (dir_ / "cache").string());
        env_.set("XDG_DATA_HOME", (dir_ / "data").string());
        env_.set("PIDS", dir_.path().string());  // where engines may leave their pids
        app.states().manage(jobs);
        app.states().manage(methods);
        app.states().manage(std::make_shared<larkspire::Engine>(larkspire::Engine::make(dir_.path())));
        set_engine("exit 0");
        fs::create_directories(dir_ / "in");
        input = make_input("picture.png");
    }

    void set_engine(const std::string& body) { write_fake_engine(engine().program, body); }
    const larkspire::Engine& engine() const { return *app.state<larkspire::Engine>(); }

    fs::path path(const std::string& relative) const { return dir_ / relative; }
    fs::path cache() const { return dir_ / "cache" / app.identity().identifier; }
    fs::path out_dir() const { return dir_ / "out"; }

    // A file in the input folder.
    fs::path make_input(const std::string& name, const std::string& content = "pixels") {
        std::ofstream(dir_ / "in" / name) << content;
        return dir_ / "in" / name;
    }

    // A channel for one call; its id goes into the arguments as "onEvent".
    std::uint64_t channel() { return next_channel_++; }

    shell::Invocation invocation(const std::string& command, Json args,
                                 std::shared_ptr<RecordingResponder> responder) {
        shell::Invocation inv;
        inv.command = command;
        inv.args = std::move(args);
        inv.app = shared_app;
        inv.responder = std::move(responder);
        if (inv.args.is_object())
            if (auto it = inv.args.find("onEvent"); it != inv.args.end())
                if (auto id = shell::channel_id_of(*it))
                    inv.channels[*id] = std::make_shared<shell::Channel>(*id, outbox);
        return inv;
    }

    // Runs a command's body on this thread and answers how it was answered.
    std::shared_ptr<RecordingResponder> call(void (*command)(shell::Invocation), const std::string& name,
                                             Json args) {
        auto responder = std::make_shared<RecordingResponder>();
        command(invocation(name, std::move(args), responder));
        return responder;
    }

    // Starts it as a task, as the router does.
    std::shared_ptr<RecordingResponder> start(void (*command)(shell::Invocation), const std::string& name,
                                              Json args) {
        auto responder = std::make_shared<RecordingResponder>();
        app.runtime().spawn([this, command, inv = invocation(name, std::move(args), responder)] { command(inv); });
        return responder;
    }

    Json protect_args(const std::string& job, std::uint64_t channel) const {
        return Json{{"job", job},
                    {"input", input.string()},
                    {"jobSettings", {{"methods", {"glaze"}}, {"intensity", 0.5}}},
                    {"outDir", out_dir().string()},
                    {"onEvent", "__CHANNEL__:" + std::to_string(channel)}};
    }

    // The messages sent on one channel, in order of their sequence numbers.
    std::vector<Json> sent(std::uint64_t channel) const {
        std::vector<Json> out;
        for (const auto& m : outbox->messages())
            if (m.channel == channel) {
                EXPECT_EQ(m.sequence, out.size());
                out.push_back(m.message);
            }
        return out;
    }

    // Names of the files in a folder (none when it does not exist).
    static std::vector<std::string> files_in(const fs::path& folder) {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    TempDir dir_;
    EnvGuard env_;

public:
    std::shared_ptr<RecordingOutbox> outbox = std::make_shared<RecordingOutbox>();
    std::shared_ptr<shell::App> shared_app =
        std::make_shared<shell::App>(shell::AppIdentity{"org.larkspire.test", "Larkspire", "0.1.0"}, shell::Permissions{}, outbox);
    shell::App& app = *shared_app;
    std::shared_ptr<larkspire::Jobs> jobs = std::make_shared<larkspire::Jobs>();
    std::shared_ptr<larkspire::Methods> methods = std::make_shared<larkspire::Methods>();
    fs::path input;

private:
    std::uint64_t next_channel_ = 1;
};
