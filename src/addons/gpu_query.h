#pragma once
// Asking NVIDIA's nvidia-smi which graphics cards the computer has.

#include <filesystem>
#include <optional>

#include "platform/json_fwd.h"

namespace larkspire {

// The first nvidia-smi on PATH that is an absolute path of an existing file
// (links followed, no folder); relative PATH entries are never searched.
std::optional<std::filesystem::path> find_nvidia_smi();

// `GpuInfo`: {"gpus": [...], "supported": true}. Runs the tool with four fields,
// and with three only when that run fails; never fails itself. Blocking.
lk::Json query_gpus();

}  // namespace larkspire
