#pragma once
// Children that print event lines: /bin/sh scripts built from the lines a case needs.

#include <string>
#include <vector>

#include "platform/process.h"

inline lk::Command sh(const std::string& script) { return lk::Command("/bin/sh", {"-c", script}); }

// printf lines for a script: each element becomes one line of output.
inline std::string print(const std::vector<std::string>& lines) {
    std::string script;
    for (const auto& l : lines) {
        std::string quoted;
        for (char c : l) {
            if (c == '\'') quoted += "'\\''";
            else quoted += c;
        }
        script += "printf '%s\\n' '" + quoted + "'; ";
    }
    return script;
}
