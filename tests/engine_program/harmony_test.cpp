// The sound method as a function over sample buffers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "methods/harmony.h"
#include "methods/headroom.h"
#include "methods/masking.h"
#include "methods/seed.h"

using namespace lke;

namespace {

// Checks the sound method on sample buffers held in memory. A synthetic chord from music() goes
// through harmony_cloak in one call or through the streaming HarmonyCloak in pieces, and output
// minus input is taken as the added noise, which noise_to_threshold_db weighs against the masking
// model's threshold. The last test drives HeadroomLimiter alone, with a sound and a noise buffer
// of its own. The generators have fixed seeds, so every run works on the same input.
constexpr int kRate = 44100;

// A chord with a little noise: music enough for a masking model.
std::vector<float> music(double seconds, int channels = 1) {
    const int n = static_cast<int>(seconds * kRate);
    std::vector<float> x(static_cast<std::size_t>(n) * channels);
    Rng rng(5);
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < channels; ++c) {
            double t = static_cast<double>(i) / kRate;
            // The 659 Hz part is shifted by c radians, so the channels of a stereo signal differ
            // and swapped channels would show. The parts add up to 0.36 at most, which leaves
            // plenty of room below full scale.
            x[static_cast<std::size_t>(i) * channels + c] = static_cast<float>(
                0.2 * std::sin(2 * std::numbers::pi * 220 * t) + 0.1 * std::sin(2 * std::numbers::pi * 659 * t + c) +
                0.05 * std::sin(2 * std::numbers::pi * 1760 * t) + 0.01 * rng.uniform(-1, 1));
        }
    return x;
}

// The perturbation's power against the masking threshold, over the middle of a mono signal, in dB.
double noise_to_threshold_db(const std::vector<float>& x, const std::vector<float>& y) {
    MaskingModel model(HarmonyCloak::kFrame, kRate);
    std::vector<float> d(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) d[i] = y[i] - x[i];
    std::vector<double> px(model.bins()), pd(model.bins()), th(model.bins());
    double noise = 0, threshold = 0;
    // Starts 4096 samples in and stops two frames before the end, so the signal's edges don't
    // count. The signal must be longer than both margins together, or the sums stay 0 and the
    // ratio is not a number.
    for (std::size_t at = 4096; at + 2 * HarmonyCloak::kFrame < x.size(); at += HarmonyCloak::kHop) {
        model.power_spectrum(x.data() + at, px.data());
        model.power_spectrum(d.data() + at, pd.data());
        model.threshold(px.data(), th.data());
        for (int k = 0; k < model.bins(); ++k)
            if (model.audible_bin(k)) noise += pd[k], threshold += th[k];
    }
    return 10 * std::log10(noise / threshold);
}

}  // namespace

TEST(Harmony, Eps020SitsAtTheThresholdAndTheDefault12dBBelow) {
    std::vector<float> x = music(3.0);
    EXPECT_NEAR(noise_to_threshold_db(x, harmony_cloak(x, 1, kRate, 0.20, "")), 0.0, 1.5);
    // A quarter of the strength is a sixteenth of the power: 10·log10(1/16) is about −12 dB.
    EXPECT_NEAR(noise_to_threshold_db(x, harmony_cloak(x, 1, kRate, 0.05, "")), -12.0, 1.5);
}

TEST(Harmony, StreamingInAnyPiecesGivesTheSameSamplesAsOneBuffer) {
    for (int channels : {1, 2}) {
        std::vector<float> x = music(0.7, channels);
        std::vector<float> whole = harmony_cloak(x, channels, kRate, 0.1, "t");
        ASSERT_EQ(whole.size(), x.size());
        HarmonyCloak cloak(channels, kRate, 0.1, "t");
        std::vector<float> pieces;
        std::size_t at = 0, step = 1;
        // Positions and steps count frames, not samples, hence the division by channels. The steps
        // grow 1, 10, 37, 118 and so on, and the last one is cut to what is left.
        while (at < x.size() / channels) {
            std::size_t n = std::min(step, x.size() / channels - at);
            cloak.push(x.data() + at * channels, n, pieces);
            at += n;
            step = step * 3 + 7;
        }
        // The end has to be announced before the comparison, so that samples still held back are
        // counted.
        cloak.finish(pieces);
        EXPECT_EQ(pieces, whole);
    }
}

TEST(Harmony, EveryLengthComesOutWhole) {
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{1023}, std::size_t{2048}, std::size_t{5000}}) {
        std::vector<float> x(n * 2, 0.1f);
        EXPECT_EQ(harmony_cloak(x, 2, kRate, 0.05, "").size(), x.size()) << n;
    }
}

TEST(Harmony, SilenceStaysSilentAndNothingRingsBeforeAnAttack) {
    const int silent = kRate / 2;
    std::vector<float> x = music(1.0);
    x.insert(x.begin(), silent, 0.0f);
    std::vector<float> y = harmony_cloak(x, 1, kRate, 0.2, "");
    // no noise in the silence, up to the last envelope block before the attack
    for (int i = 0; i < silent - 512; ++i) ASSERT_EQ(y[i], 0.0f) << i;
    // Guards against passing by adding no noise at all: from 4096 samples after the attack on,
    // something must have changed.
    double after = 0;
    for (std::size_t i = silent + 4096; i < y.size(); ++i) after += std::abs(y[i] - x[i]);
    EXPECT_GT(after, 0);
}

TEST(Harmony, TheTargetSeedsTheNoiseAndLoudSoundDoesNotClip) {
    std::vector<float> x = music(0.5);
    EXPECT_EQ(harmony_cloak(x, 1, kRate, 0.05, "a"), harmony_cloak(x, 1, kRate, 0.05, "a"));
    EXPECT_NE(harmony_cloak(x, 1, kRate, 0.05, "a"), harmony_cloak(x, 1, kRate, 0.05, "b"));
    // A square wave at full scale leaves no room for noise that points outwards.
    for (float& v : x) v = v > 0 ? 1.0f : -1.0f;
    for (float v : harmony_cloak(x, 1, kRate, 0.2, "")) ASSERT_LE(std::abs(v), 1.0f);
}

TEST(HeadroomLimiter, NoiseNeverPushesPastFullScaleOrTheSoundsOwnLevelAndPiecesDoNotMatter) {
    // a sound that crosses full scale (a float file) and strong noise
    const int channels = 2;
    const std::size_t frames = 5000;
    std::vector<float> sound(frames * channels), noise(sound.size());
    Rng rng(7);
    for (std::size_t i = 0; i < sound.size(); ++i) {
        // The integer division gives both channels of a frame the same value. Over 5000 frames the
        // sine runs through 5 radians, so it passes both +1.3 and −1.3.
        sound[i] = static_cast<float>(1.3 * std::sin(static_cast<double>(i / channels) * 0.001));
        noise[i] = static_cast<float>(rng.uniform(-0.2, 0.2));
    }
    auto run = [&](std::size_t piece) {
        // Each run gets a fresh limiter, so nothing carries over between piece sizes.
        HeadroomLimiter limiter(channels);
        std::vector<float> out;
        for (std::size_t at = 0; at < frames; at += piece) {
            std::size_t n = std::min(piece, frames - at);
            limiter.push(sound.data() + at * channels, noise.data() + at * channels, n, out);
        }
        limiter.finish(out);
        return out;
    };
    std::vector<float> whole = run(frames);
    ASSERT_EQ(whole.size(), sound.size());
    EXPECT_EQ(run(1), whole);
    EXPECT_EQ(run(100), whole);
    std::size_t untouched = 0;
    for (std::size_t i = 0; i < sound.size(); ++i) {
        // Where the sound itself is beyond the ceiling, its own level is the bound: at 1.3 the
        // result may reach 1.3 but not more.
        float limit = std::max(HeadroomLimiter::kCeiling, std::abs(sound[i]));
        ASSERT_LE(std::abs(whole[i]), limit + 1e-6f) << i;
        untouched += std::abs(whole[i] - (sound[i] + noise[i])) < 1e-6f;
    }
    // only the loud stretches are turned down
    EXPECT_GT(untouched, sound.size() / 4);
}
