#pragma once
// A backend to drive the add-on commands through: a real shell::App with the
// add-on state, the job table and the method cache registered, its add-on folder
// and data folder in a fresh folder. A fake installer is an install.sh that a
// test writes into that add-on folder; the real /bin/sh runs it.

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/jobs.h"
#include "engine/methods.h"
#include "main/state.h"
#include "shell/app.h"
#include "support/recording.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using shell::Json;

struct AddonHarness {
    TempDir tmp;
    std::shared_ptr<RecordingOutbox> outbox = std::make_shared<RecordingOutbox>();
    shell::App app{{"app.larkspire.Test", "Larkspire", "0.1.0"}, shell::Permissions{}, outbox};
    std::shared_ptr<larkspire::Addon> addon = std::make_shared<larkspire::Addon>();
    std::shared_ptr<larkspire::Jobs> jobs = std::make_shared<larkspire::Jobs>();
    std::shared_ptr<larkspire::Methods> methods = std::make_shared<larkspire::Methods>();

    // `addon_dir` empty: <tmp>/addon; `with_data`: a data folder at <tmp>/Larkspire/a.
    explicit AddonHarness(bool with_data = true, fs::path addon_dir = {}) {
        addon->addon_dir = addon_dir.empty() ? tmp / "addon" : addon_dir;
        fs::create_directories(tmp / "addon");
        if (with_data) addon->data_dir = tmp / "Larkspire" / "a";
        app.states().manage(addon);
        app.states().manage(jobs);
        app.states().manage(methods);
    }

    const fs::path& data() const { return *addon->data_dir; }

    void write_addon_file(const std::string& name, const std::string& text) const {
        std::ofstream(addon->addon_dir / name, std::ios::binary) << text;
    }
    void write_addon_file(const std::string& name, const Json& value) const { write_addon_file(name, value.dump(2)); }

    // A lock that publishes `ids`, each with a sound bundle name and SHA-256.
    void publish(const std::vector<std::string>& ids = {"mist"}) const {
        Json entries = Json::array();
        for (const auto& id : ids)
            entries.push_back({{"id", id}, {"bundle", id + "-1.zip"}, {"sha256", std::string(64, 'c')}});
        write_addon_file("bundles.lock.json", Json{{"baseUrl", "https://bundles.example/gpu/"}, {"methods", entries}});
    }

    // The fake installer: a /bin/sh script body.
    void set_installer(const std::string& body) const { write_addon_file("install.sh", "#!/bin/sh\n" + body + "\n"); }

    // What app_info would have kept of the engine's methods.
    void cache_engine_methods() const { methods->store(Json::array({"glaze"}), methods->snapshot().generation); }
    bool engine_methods_cached() const { return methods->snapshot().value.has_value(); }

    shell::Invocation invocation(const std::string& command, Json args, std::shared_ptr<RecordingResponder> responder) {
        shell::Invocation inv;
        inv.command = command;
        inv.args = std::move(args);
        inv.app = &app;
        inv.responder = std::move(responder);
        if (inv.args.is_object())
            for (const auto& [key, value] : inv.args.items())
                if (auto id = shell::channel_id_of(value)) inv.channels[*id] = std::make_shared<shell::Channel>(*id, outbox);
        return inv;
    }

    // Starts a command as the router does: as a task that answers by itself.
    std::shared_ptr<RecordingResponder> start(void (*command)(shell::Invocation), const std::string& name, Json args) {
        auto responder = std::make_shared<RecordingResponder>();
        app.runtime().spawn([command, inv = invocation(name, std::move(args), responder)] { command(inv); });
        return responder;
    }

    // Runs a command to its answer.
    std::shared_ptr<RecordingResponder> call(void (*command)(shell::Invocation), const std::string& name, Json args) {
        auto responder = start(command, name, std::move(args));
        responder->wait();
        return responder;
    }

    // The messages sent on one channel, in order.
    std::vector<Json> sent(std::uint64_t channel) const {
        std::vector<Json> out;
        for (const auto& m : outbox->messages())
            if (m.channel == channel) out.push_back(m.message);
        return out;
    }

    // Both markers of an installed method.
    void install(const std::string& id) const {
        for (const fs::path& marker : {data() / "v" / id / "bin" / "python", data() / "r" / id / "adapter.py"}) {
            fs::create_directories(marker.parent_path());
            std::ofstream(marker) << "x";
        }
    }

    fs::path path(const std::string& relative) const { return tmp / relative; }
};

inline std::string channel_arg(std::uint64_t id) { return "__CHANNEL__:" + std::to_string(id); }

// Waits until `done` holds (up to 10 s).
template <class F>
bool eventually(F done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
