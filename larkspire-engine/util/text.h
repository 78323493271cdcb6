#pragma once
// Small text helpers for the words the engine prints.

#include <string>
#include <vector>

namespace lke {

// "a, b, c": names listed for a message.
inline std::string listed(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
    return text;
}

}  // namespace lke
