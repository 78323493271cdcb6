#pragma once
// What the harnesses share: a check that ends the run loudly (libFuzzer keeps
// the input that broke it), and a way to split one input into several.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#define FUZZ_CHECK(condition)                                                                   \
    do {                                                                                        \
        if (!(condition)) {                                                                     \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                       \
        }                                                                                       \
    } while (0)

namespace fuzz {

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The input cut at every NUL byte (an input without one is one part).
inline std::vector<std::string> parts_of(std::string_view input) {
    std::vector<std::string> parts;
    for (std::size_t from = 0;;) {
        const std::size_t nul = input.find('\0', from);
        parts.emplace_back(input.substr(from, nul - from));
        if (nul == std::string_view::npos) return parts;
        from = nul + 1;
    }
}

}  // namespace fuzz
