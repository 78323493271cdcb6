#pragma once
// The shell's own commands ("plugin:<group>|<operation>"): paths, events,
// dialogs, the opener, the process and window queries. They run after the
// permission check, on the event-loop thread.

#include "shell/invocation.h"
#include "shell/permissions.h"

namespace shell {

// Runs the command; false when the shell has no such command.
bool run_shell_command(Invocation& inv, const CommandScopes& scopes);

}  // namespace shell
