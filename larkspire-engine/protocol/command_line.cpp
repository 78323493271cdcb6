/*
 * Turns the argument list into one variant value saying which command to run, or into an error
 * that ends with the usage text. The first argument picks the form: two commands must stand alone,
 * one takes everything after it as paths, and anything else is read as name and value pairs.
 */
#include "protocol/command_line.h"

namespace lke {

namespace {

constexpr const char* kUsage =
    "usage: larkspire-engine --info | --probe <file>... | --self-test | "
    "--settings <json> --input <file> --out <folder>";

lk::Error usage(const std::string& why) { return lk::err(why + " (" + kUsage + ")"); }

}  // namespace

lk::Result<Command> parse_command_line(const std::vector<std::string>& args) {
    if (args.empty()) return usage("no command given");
    const std::string& first = args[0];
    if (first == "--info" || first == "--self-test") {
        if (args.size() > 1) return usage("unexpected argument \"" + args[1] + "\"");
        if (first == "--info") return Command{InfoCommand{}};
        return Command{SelfTestCommand{}};
    }
    // every argument after --probe is a path, even one that starts with "--"
    if (first == "--probe") return Command{ProbeCommand{{args.begin() + 1, args.end()}}};

    ProtectCommand protect;
    bool seen[3] = {false, false, false};
    // Steps over a name and its value together, so the three options may come in any order.
    for (std::size_t i = 0; i < args.size(); i += 2) {
        const std::string& name = args[i];
        int which = name == "--settings" ? 0 : name == "--input" ? 1 : name == "--out" ? 2 : -1;
        if (which < 0) return usage("unknown argument \"" + name + "\"");
        if (i + 1 >= args.size()) return usage(name + " needs a value");
        if (seen[which]) return usage(name + " given twice");
        seen[which] = true;
        std::string& slot = which == 0 ? protect.settings : which == 1 ? protect.input : protect.out;
        // The value is taken as it stands: after "--input --out", the input is the text "--out".
        slot = args[i + 1];
    }
    if (!seen[0]) return usage("--settings is missing");
    if (!seen[1]) return usage("--input is missing");
    if (!seen[2]) return usage("--out is missing");
    return Command{protect};
}

}  // namespace lke
