#pragma once
// The page commands of the GPU method add-ons, as the command router calls them,
// and the exit handler's step that ends a running installer.

#include "addons/addon_state.h"
#include "platform/result.h"
#include "shell/app.h"
#include "shell/invocation.h"
#include "platform/json_fwd.h"

namespace larkspire {

// On the event-loop thread: the published methods with their installed marks.
lk::Result<lk::Json> addon_catalog(shell::App& app);

// Bodies of asynchronous tasks on a runtime worker: each reads its own
// arguments, hands its slow step to the blocking pool and answers `inv`.
void gpu_info(shell::Invocation inv);
void addon_install(shell::Invocation inv);
void addon_remove(shell::Invocation inv);

// Ends the running installer's process group, if one runs; never waits.
void cancel_installer(Addon& addon);

}  // namespace larkspire
