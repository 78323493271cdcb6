/*
 * Turns a salt and a target text into a 64-bit seed, and a seed into a repeatable stream of
 * numbers. Each draw advances the generator by one step, so the number and order of a caller's
 * draws shape everything drawn after them.
 */
#include "methods/seed.h"

namespace lke {

namespace {

std::uint64_t splitmix(std::uint64_t& x) {
    std::uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

}  // namespace

std::uint64_t pattern_seed(std::string_view salt, std::string_view target) {
    std::uint64_t h = 0xCBF29CE484222325ull;
    auto mix = [&](std::string_view s) {
        for (unsigned char c : s) {
            h ^= c;
            h *= 0x100000001B3ull;
        }
        h ^= 0xFF;  // keeps "ab"+"c" apart from "a"+"bc"
        h *= 0x100000001B3ull;
    };
    mix(salt);
    mix(target);
    return splitmix(h);
}

Rng::Rng(std::uint64_t seed) {
    for (auto& s : s_) s = splitmix(seed);
}

std::uint64_t Rng::next() {
    std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
    std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
}

// The top 53 bits fit a double exactly and the factor is 2^-53, so the largest result is 1 -
// 2^-53.
double Rng::uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }

double Rng::uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }

}  // namespace lke
