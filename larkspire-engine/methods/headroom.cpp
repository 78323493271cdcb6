#include "methods/headroom.h"

#include <algorithm>
#include <cmath>

namespace lke {

namespace {

// The largest share g (0..1) of noise n that keeps |x + g·n| within the limit.
float allowed_share(float x, float n) {
    const float limit = std::max(HeadroomLimiter::kCeiling, std::abs(x));
    if (n > 0 && x + n > limit) return std::max(0.0f, (limit - x) / n);
    if (n < 0 && x + n < -limit) return std::max(0.0f, (limit + x) / -n);
    return 1.0f;
}

}  // namespace

std::size_t HeadroomLimiter::pending_blocks() const { return gains_.size() - released_; }

// Gains for every whole pending block that has none yet (and the last part, at the end).
void HeadroomLimiter::gain_blocks(bool partial_too) {
    const std::size_t frames = sound_.size() / channels_;
    for (;;) {
        std::size_t start = pending_blocks() * kBlock;
        if (start >= frames || (!partial_too && start + kBlock > frames)) return;
        std::size_t end = std::min(frames, start + kBlock);
        std::vector<float> g(channels_, 1.0f);
        for (std::size_t t = start; t < end; ++t)
            for (std::size_t c = 0; c < channels_; ++c) {
                std::size_t i = t * channels_ + c;
                g[c] = std::min(g[c], allowed_share(sound_[i], noise_[i]));
            }
        gains_.push_back(std::move(g));
    }
}

// Releases the first pending block. Its gain meets its neighbours' linearly
// between block centres; each centre takes the least of its block and the two
// beside it, so every sample stays within what its own block allows.
void HeadroomLimiter::release_block(std::vector<float>& out) {
    const long long here = static_cast<long long>(released_), last = static_cast<long long>(gains_.size()) - 1;
    auto g = [&](long long j, std::size_t c) { return gains_[static_cast<std::size_t>(std::clamp(j, 0LL, last))][c]; };
    auto h = [&](long long j, std::size_t c) { return std::min({g(j - 1, c), g(j, c), g(j + 1, c)}); };
    const std::size_t frames = std::min(kBlock, sound_.size() / channels_);
    for (std::size_t t = 0; t < frames; ++t) {
        double pos = (t + 0.5) / kBlock - 0.5;
        for (std::size_t c = 0; c < channels_; ++c) {
            double centre = h(here, c), beside = pos < 0 ? h(here - 1, c) : h(here + 1, c);
            double gain = centre * (1 - std::abs(pos)) + beside * std::abs(pos);
            std::size_t i = t * channels_ + c;
            float x = sound_[i], limit = std::max(1.0f, std::abs(x));
            out.push_back(std::clamp(static_cast<float>(x + gain * noise_[i]), -limit, limit));
        }
    }
    sound_.erase(sound_.begin(), sound_.begin() + static_cast<long>(frames * channels_));
    noise_.erase(noise_.begin(), noise_.begin() + static_cast<long>(frames * channels_));
    // two released blocks are enough to smooth the next one
    if (++released_ > 2) {
        gains_.pop_front();
        --released_;
    }
}

void HeadroomLimiter::push(const float* sound, const float* noise, std::size_t frames, std::vector<float>& out) {
    sound_.insert(sound_.end(), sound, sound + frames * channels_);
    noise_.insert(noise_.end(), noise, noise + frames * channels_);
    gain_blocks(false);
    // a block goes once the two after it have their gains
    while (pending_blocks() >= 3) release_block(out);
}

void HeadroomLimiter::finish(std::vector<float>& out) {
    gain_blocks(true);
    while (pending_blocks() > 0) release_block(out);
}

}  // namespace lke
