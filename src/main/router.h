#pragma once
// The command router: the one door through which the page reaches the backend.
// It knows the application's command names, runs `cancel` and `addon_catalog`
// at once on the event-loop thread and starts the others as tasks.

#include "shell/invocation.h"

namespace larkspire {

// True when the name is one of the application's commands (the invocation is
// then answered, now or by its task); false hands it back untouched.
bool invoke_handler(shell::Invocation& inv);

}  // namespace larkspire
