#pragma once
// The self-test without a window: runs the engine's --self-test in a temporary
// folder of its own and writes the outcome as one JSON object (SmokeResult).

#include <filesystem>

#include "engine/engine_state.h"
#include "platform/json_fwd.h"

namespace larkspire {

// Runs the self-test, writes the SmokeResult (compact, members sorted, one line
// feed) at `result_path`, removes the temporary folder, and answers true only
// when the test passed and the file was written.
bool smoke_test(const Engine& engine, const std::filesystem::path& result_path);

// The SmokeResult of a self-test run in `tmp` (created, used, not removed).
lk::Json self_test_result(const Engine& engine, const std::filesystem::path& tmp);

}  // namespace larkspire
