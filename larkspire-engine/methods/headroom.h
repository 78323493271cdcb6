#pragma once
// Keeps the added noise from pushing a sample past full scale: where the
// sound plus its noise would go beyond the larger of the ceiling (a hair
// under full scale) and the sound's own level, the noise is turned down over
// that stretch, smoothly, rather than cut off. The sound itself is never
// changed, so a float file's values above full scale stay as they are.

#include <cstddef>
#include <deque>
#include <vector>

namespace lke {

class HeadroomLimiter {
public:
    static constexpr float kCeiling = 0.999f;
    static constexpr std::size_t kBlock = 64;  // sample frames that share one gain

    explicit HeadroomLimiter(int channels) : channels_(static_cast<std::size_t>(channels)) {}

    // Sound and its noise, interleaved, the same count of each; appends
    // every protected sample that is final to out.
    void push(const float* sound, const float* noise, std::size_t frames, std::vector<float>& out);
    // No more input: appends the rest.
    void finish(std::vector<float>& out);

private:
    std::size_t pending_blocks() const;
    void gain_blocks(bool partial_too);
    void release_block(std::vector<float>& out);

    std::size_t channels_;
    std::vector<float> sound_, noise_;       // not yet released, from a block's start, interleaved
    std::deque<std::vector<float>> gains_;   // per block and channel: up to two released blocks, then the pending ones
    std::size_t released_ = 0;               // how many of gains_ belong to released blocks
};

}  // namespace lke
