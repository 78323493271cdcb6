// The engine's command line (arguments split at NUL bytes): any list is either
// one of the four commands or refused with the usage text.

#include <variant>

#include "fuzz_check.h"
#include "protocol/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args;
    if (size > 0) args = fuzz::parts_of(fuzz::text_of(data, size));
    const auto command = lke::parse_command_line(args);
    if (!command) {
        FUZZ_CHECK(command.error().find("usage: larkspire-engine") != std::string::npos);
        return 0;
    }
    FUZZ_CHECK(!args.empty());
    if (std::holds_alternative<lke::ProtectCommand>(*command)) FUZZ_CHECK(args.size() == 6);
    if (const auto* probe = std::get_if<lke::ProbeCommand>(&*command)) FUZZ_CHECK(probe->paths.size() == args.size() - 1);
    return 0;
}
