#pragma once
// A backend to drive the add-on commands through: the engine tests' backend (a
// real shell::App with the job table and the method cache) with the add-on state
// added, its add-on folder and data folder in the backend's fresh folder. A fake
// installer is an install.sh that a test writes into that add-on folder; the
// real /bin/sh runs it.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/fake_engine.h"
#include "addons/addon_state.h"
#include "platform/json.h"
#include "support/eventually.h"

struct AddonHarness : Backend {
    std::shared_ptr<larkspire::Addon> addon = std::make_shared<larkspire::Addon>();

    // `addon_dir` empty: <tmp>/addon; `with_data`: a data folder at <tmp>/Larkspire/a.
    explicit AddonHarness(bool with_data = true, fs::path addon_dir = {}) {
        addon->addon_dir = addon_dir.empty() ? path("addon") : addon_dir;
        fs::create_directories(path("addon"));
        if (with_data) addon->data_dir = path("Larkspire/a");
        app.states().manage(addon);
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

    // Both markers of an installed method.
    void install(const std::string& id) const {
        for (const fs::path& marker : {data() / "v" / id / "bin" / "python", data() / "r" / id / "adapter.py"}) {
            fs::create_directories(marker.parent_path());
            std::ofstream(marker) << "x";
        }
    }
};

// One refused call of a command: its arguments, the state it meets, its answer
// and the busy flag afterwards.
struct RefusalCase {
    const char* what;
    Json args;
    bool data_folder;
    std::function<void(AddonHarness&)> setup;
    std::string error;
    bool flag_after;
};

inline std::string channel_arg(std::uint64_t id) { return "__CHANNEL__:" + std::to_string(id); }

// The arguments of an install call that reports on event channel `channel`.
inline Json install_args(const std::string& method, std::uint64_t channel = 1) {
    return Json{{"method", method}, {"onEvent", channel_arg(channel)}};
}

