#pragma once
// The program's life: the smoke mode, or the window application with its state
// objects, router, setup hook, second start and exit handler.

namespace larkspire {

// Answers the process's exit code.
int program_entry(int argc, char** argv);

}  // namespace larkspire
