#pragma once
// The shell's own commands ("plugin:<group>|<operation>"): paths, events,
// dialogs, the opener, the process and window queries. They run after the
// permission check, on the event-loop thread.

#include "shell/invocation.h"
#include "shell/permissions.h"

namespace shell {

// Runs the command; false when the shell has no such command.
bool run_shell_command(Invocation& inv, const CommandScopes& scopes);

// Event names of files dragged onto the window.
inline constexpr const char* drag_enter_event = "larkspire://drag-enter";
inline constexpr const char* drag_over_event = "larkspire://drag-over";
inline constexpr const char* drag_drop_event = "larkspire://drag-drop";
inline constexpr const char* drag_leave_event = "larkspire://drag-leave";

}  // namespace shell
