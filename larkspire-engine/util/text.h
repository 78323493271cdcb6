#pragma once
// Small text helpers for the words the engine prints.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace lke {

// Whether `value` is one of `set`.
inline bool one_of(std::string_view value, std::initializer_list<const char*> set) {
    for (const char* s : set)
        if (value == s) return true;
    return false;
}

// "a, b, c": names listed for a message.
inline std::string listed(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
    return text;
}

}  // namespace lke
