#pragma once
// Deterministic randomness: the same target text always gives the same pattern,
// on every machine and in every run.

#include <cstdint>
#include <string_view>

namespace lke {

// FNV-1a over the salt and the text, then mixed; never depends on the platform.
std::uint64_t pattern_seed(std::string_view salt, std::string_view target);

// xoshiro256** seeded through splitmix64.
class Rng {
public:
    explicit Rng(std::uint64_t seed);
    std::uint64_t next();
    double uniform();                       // [0, 1)
    double uniform(double lo, double hi);  // [lo, hi)

private:
    std::uint64_t s_[4];
};

}  // namespace lke
