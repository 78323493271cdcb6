#pragma once
// The engine's command: program, arguments, working folder, standard streams and
// environment. The builders never fail.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine_state.h"
#include "platform/process.h"

namespace larkspire {

namespace fs = std::filesystem;

// For the information run and the self-test.
lk::Command engine_command(const Engine& engine, std::string arg, const std::optional<fs::path>& tmp);
// For the probe and protect runs.
lk::Command engine_command_args(const Engine& engine, std::vector<std::string> args,
                                const std::optional<fs::path>& tmp);

// The engine's PATH: the engine folder, then the entries of the inherited value
// (`inherited` null for an unset PATH; unset or empty counts as one empty entry),
// joined with ':'. None when the folder holds a ':', which cannot be joined; the
// engine then sees the inherited PATH.
std::optional<std::string> engine_path(const fs::path& engine_dir, const char* inherited);

}  // namespace larkspire
