#pragma once

#include <string>
#include <vector>

#include "engine/engine_state.h"
#include "platform/result.h"
#include "shell/invocation.h"
#include "platform/json_fwd.h"

namespace larkspire {

// The `probe` command, as the body of its asynchronous task: reads `paths`; each
// must be an absolute path of an existing file ("file not found" at the first
// that is not); admits them all for display and answers the engine's records.
void probe(shell::Invocation inv);

// Blocking: runs "--probe" with the paths and answers every object line in
// order, or the failure text.
lk::Result<lk::Json> probe_engine(const Engine& engine, const std::vector<std::string>& paths);

}  // namespace larkspire
