#pragma once

#include "engine/engine_state.h"
#include "platform/result.h"
#include "shell/invocation.h"
#include "platform/json_fwd.h"

namespace larkspire {

// The `app_info` command, as the body of its asynchronous task: answers
// {version, methods, os}, asking the engine for its methods only when the
// Methods cache is empty.
void app_info(shell::Invocation inv);

// Blocking: runs "--info" and answers the `methods` member of its first object
// line (null when it has none), or the failure text.
lk::Result<lk::Json> query_methods(const Engine& engine);

}  // namespace larkspire
