#pragma once
// The sound method: noise shaped to lie under the ear's masking threshold of
// the music itself. ε 0.20 places it at the threshold; every halving of ε
// lowers it by 6 dB (the 0.05 default sits 12 dB below). The target text seeds
// the noise, and the noise never pushes the sound past full scale (see
// headroom.h). Works as a stream: samples go in, protected samples come out,
// exactly as many as went in.

#include <cstddef>
#include <string_view>
#include <vector>

#include "methods/headroom.h"
#include "methods/masking.h"
#include "methods/seed.h"

namespace lke {

class HarmonyCloak {
public:
    static constexpr int kFrame = 2048;
    static constexpr int kHop = kFrame / 2;
    // The ε at which the noise sits right at the threshold.
    static constexpr double kThresholdEps = 0.20;

    HarmonyCloak(int channels, double sample_rate, double eps, std::string_view target);

    // Interleaved samples in; appends every protected sample that is final to out.
    void push(const float* samples, std::size_t frames, std::vector<float>& out);
    // No more input: appends the rest.
    void finish(std::vector<float>& out);

    int channels() const { return channels_; }

private:
    void process_frame();
    void release(std::size_t until, std::vector<float>& out);
    float input_at(int channel, long long index) const;

    int channels_;
    double gain_;  // noise power relative to the threshold
    MaskingModel model_;
    Fft fft_;
    std::vector<Rng> rngs_;
    long long pos_ = 0;        // absolute index of the first pending sample frame
    long long next_start_;     // absolute start of the next analysis frame
    long long total_ = 0;      // sample frames received
    std::vector<float> pending_;  // input from pos_ on, interleaved
    std::vector<float> noise_;    // perturbation from pos_ on, interleaved
    HeadroomLimiter limiter_;
    bool finished_ = false;
};

// Convenience for whole buffers (tests, the self-test): same result as streaming.
std::vector<float> harmony_cloak(const std::vector<float>& interleaved, int channels, double sample_rate,
                                 double eps, std::string_view target);

}  // namespace lke
