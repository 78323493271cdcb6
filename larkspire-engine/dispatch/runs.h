#pragma once
// The engine's dispatcher: each command line's run, what it prints and the exit
// code it ends with. It sits above the wire types (protocol/) and the work.

#include "protocol/command_line.h"
#include "protocol/event_lines.h"

namespace lke {

int run_info(EventSink& sink);
int run_probe(const ProbeCommand& command, EventSink& sink);
int run_protect(const ProtectCommand& command, EventSink& sink);
int run_self_test(EventSink& sink);

// Parses the arguments and runs the command; usage errors become an error line.
int run_engine(const std::vector<std::string>& args, EventSink& sink);

}  // namespace lke
