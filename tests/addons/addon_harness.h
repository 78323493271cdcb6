#pragma once
// A backend to drive the add-on commands through: a real shell::App with the
// add-on state registered, its add-on folder and data folder in a fresh folder.

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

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

    // `addon_dir` empty: <tmp>/addon; `with_data`: a data folder at <tmp>/Larkspire/a.
    explicit AddonHarness(bool with_data = true, fs::path addon_dir = {}) {
        addon->addon_dir = addon_dir.empty() ? tmp / "addon" : addon_dir;
        fs::create_directories(tmp / "addon");
        if (with_data) addon->data_dir = tmp / "Larkspire" / "a";
        app.states().manage(addon);
    }

    const fs::path& data() const { return *addon->data_dir; }

    void write_addon_file(const std::string& name, const std::string& text) const {
        std::ofstream(addon->addon_dir / name, std::ios::binary) << text;
    }
    void write_addon_file(const std::string& name, const Json& value) const { write_addon_file(name, value.dump(2)); }

    // Both markers of an installed method.
    void install(const std::string& id) const {
        for (const fs::path& marker : {data() / "v" / id / "bin" / "python", data() / "r" / id / "adapter.py"}) {
            fs::create_directories(marker.parent_path());
            std::ofstream(marker) << "x";
        }
    }
};
