#pragma once

#include "shell/invocation.h"

namespace larkspire {

// The `protect` command, as the body of its asynchronous task: reads `job`,
// `input`, `jobSettings`, `outDir` and `onEvent`, checks them, registers the job
// in Jobs, runs it on the blocking pool, unregisters it and answers the
// ProtectResult or the failure text.
void protect(shell::Invocation inv);

}  // namespace larkspire
