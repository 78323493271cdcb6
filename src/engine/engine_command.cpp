/*
 * Assembles the engine's start command. Environment entries are appended in a fixed order: PATH,
 * the temporary folder names, then the variables prepared in Engine.
 */
#include "engine/engine_command.h"

#include <cstdlib>

namespace larkspire {

// A folder "/x/engine" with "/usr/bin:/bin" inherited gives "/x/engine:/usr/bin:/bin"; with null
// it gives "/x/engine:".
std::optional<std::string> engine_path(const fs::path& engine_dir, const char* inherited) {
    const std::string& dir = engine_dir.native();
    if (dir.find(':') != std::string::npos) return std::nullopt;
    // Split at ':' and joined with ':' again: the inherited entries come through as they were.
    return dir + ":" + (inherited ? inherited : "");
}

lk::Command engine_command_args(const Engine& engine, std::vector<std::string> args,
                                const std::optional<fs::path>& tmp) {
    lk::Command command(engine.program, std::move(args));
    command.working_dir = engine.dir;
    if (auto path = engine_path(engine.dir, std::getenv("PATH"))) command.env.emplace_back("PATH", *path);
    if (tmp) {
        // Programs differ in which of these names they read, so all three point at the same
        // folder.
        for (const char* name : {"TMP", "TEMP", "TMPDIR"}) command.env.emplace_back(name, tmp->string());
    }
    command.env.insert(command.env.end(), engine.env.begin(), engine.env.end());
    return command;
}

lk::Command engine_command(const Engine& engine, std::string arg, const std::optional<fs::path>& tmp) {
    return engine_command_args(engine, {std::move(arg)}, tmp);
}

}  // namespace larkspire
