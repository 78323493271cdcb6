#pragma once
// The four ways the engine is started:
//   --info
//   --probe <path>...
//   --settings <JobSettings JSON> --input <path> --out <folder>
//   --self-test

#include <string>
#include <variant>
#include <vector>

#include "platform/result.h"

namespace lke {

struct InfoCommand {};
struct ProbeCommand {
    std::vector<std::string> paths;
};
struct ProtectCommand {
    std::string settings, input, out;
};
struct SelfTestCommand {};

using Command = std::variant<InfoCommand, ProbeCommand, ProtectCommand, SelfTestCommand>;

lk::Result<Command> parse_command_line(const std::vector<std::string>& args);

// Exit codes: success, a failed run, a command line that makes no sense.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

}  // namespace lke
