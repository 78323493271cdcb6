#include "methods/harmony.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace lke {

namespace {

// The noise of one frame goes through a Hann window and overlaps its neighbours
// by half; measured through the analysis window its power then comes out at
// 0.75 · 3/8 of the spectrum it was made from.
constexpr double kSynthesisGain = 1.0 / (0.75 * 0.375);

// A frame's noise follows the loudness of the sound within the frame, in
// blocks of this many samples, so it never rings into the quiet before an
// attack (pre-echo) and digital silence stays silent.
constexpr int kEnvelopeBlock = 256;
// How far a block's noise-to-sound ratio may rise above the frame's (power).
constexpr double kEnvelopeSlack = 2.0;

// Scales noise (one frame, already windowed) so that no block is louder,
// relative to the sound in it, than the frame as a whole allows.
void follow_envelope(const float* sound, const double* window, std::complex<double>* noise, int n) {
    const int blocks = n / kEnvelopeBlock;
    std::vector<double> s(blocks, 0.0), e(blocks, 0.0);
    double s_total = 0, e_total = 0;
    for (int b = 0; b < blocks; ++b) {
        for (int t = b * kEnvelopeBlock; t < (b + 1) * kEnvelopeBlock; ++t) {
            double x = sound[t] * window[t], d = noise[t].real();
            s[b] += x * x;
            e[b] += d * d;
        }
        s_total += s[b];
        e_total += e[b];
    }
    if (e_total <= 0) return;
    const double ratio = s_total > 0 ? e_total / s_total : 0;
    std::vector<double> gain(blocks, 1.0);
    for (int b = 0; b < blocks; ++b) {
        double allowed = kEnvelopeSlack * ratio * s[b];
        if (e[b] > allowed) gain[b] = e[b] > 0 ? std::sqrt(allowed / e[b]) : 0.0;
    }
    // gains meet linearly between block centres
    for (int t = 0; t < n; ++t) {
        double pos = (t + 0.5) / kEnvelopeBlock - 0.5;
        int b0 = std::clamp(static_cast<int>(std::floor(pos)), 0, blocks - 1);
        int b1 = std::min(b0 + 1, blocks - 1);
        double f = std::clamp(pos - b0, 0.0, 1.0);
        noise[t] *= gain[b0] * (1 - f) + gain[b1] * f;
    }
}

}  // namespace

HarmonyCloak::HarmonyCloak(int channels, double sample_rate, double eps, std::string_view target)
    : channels_(channels),
      gain_((eps / kThresholdEps) * (eps / kThresholdEps)),
      model_(kFrame, sample_rate),
      fft_(kFrame),
      next_start_(-kHop),
      limiter_(channels) {
    std::uint64_t seed = pattern_seed("harmony/1", target);
    for (int c = 0; c < channels; ++c) rngs_.emplace_back(seed + 0x9E3779B97F4A7C15ull * (c + 1));
}

float HarmonyCloak::input_at(int channel, long long index) const {
    if (index < pos_ || index >= total_) return 0.0f;
    return pending_[static_cast<std::size_t>(index - pos_) * channels_ + channel];
}

void HarmonyCloak::process_frame() {
    const int n = kFrame, bins = n / 2 + 1;
    std::vector<float> frame(n);
    std::vector<double> power(bins), threshold(bins);
    std::vector<std::complex<double>> spectrum(n);
    // the noise window: periodic Hann, so overlapping halves add up to one
    static const std::vector<double> window = [] {
        std::vector<double> w(kFrame);
        for (int t = 0; t < kFrame; ++t) w[t] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * t / kFrame);
        return w;
    }();

    std::size_t needed = static_cast<std::size_t>(next_start_ + n - pos_) * channels_;
    if (noise_.size() < needed) noise_.resize(needed, 0.0f);
    for (int c = 0; c < channels_; ++c) {
        for (int t = 0; t < n; ++t) frame[t] = input_at(c, next_start_ + t);
        model_.power_spectrum(frame.data(), power.data());
        model_.threshold(power.data(), threshold.data());
        std::fill(spectrum.begin(), spectrum.end(), 0.0);
        for (int k = 1; k < n / 2; ++k) {
            double phase = rngs_[c].uniform(0, 2 * std::numbers::pi);
            if (!model_.audible_bin(k)) continue;
            double magnitude = std::sqrt(gain_ * kSynthesisGain * threshold[k]);
            spectrum[k] = std::polar(magnitude, phase);
            spectrum[n - k] = std::conj(spectrum[k]);
        }
        fft_.inverse(spectrum.data());
        for (int t = 0; t < n; ++t) spectrum[t] *= window[t];
        follow_envelope(frame.data(), window.data(), spectrum.data(), n);
        for (int t = 0; t < n; ++t) {
            long long at = next_start_ + t;
            if (at < pos_) continue;
            noise_[static_cast<std::size_t>(at - pos_) * channels_ + c] += static_cast<float>(spectrum[t].real());
        }
    }
    next_start_ += kHop;
}

void HarmonyCloak::release(std::size_t until_frames, std::vector<float>& out) {
    std::size_t values = until_frames * channels_;
    if (noise_.size() < values) noise_.resize(values, 0.0f);
    limiter_.push(pending_.data(), noise_.data(), until_frames, out);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(values));
    noise_.erase(noise_.begin(), noise_.begin() + static_cast<long>(values));
    pos_ += static_cast<long long>(until_frames);
}

void HarmonyCloak::push(const float* samples, std::size_t frames, std::vector<float>& out) {
    pending_.insert(pending_.end(), samples, samples + frames * channels_);
    total_ += static_cast<long long>(frames);
    // a frame needs its whole span; after it, everything before the next frame is final
    while (next_start_ + kFrame <= total_) {
        process_frame();
        release(static_cast<std::size_t>(next_start_ - pos_), out);
    }
}

void HarmonyCloak::finish(std::vector<float>& out) {
    if (finished_) return;
    finished_ = true;
    while (next_start_ < total_) process_frame();
    release(static_cast<std::size_t>(total_ - pos_), out);
    limiter_.finish(out);
}

std::vector<float> harmony_cloak(const std::vector<float>& interleaved, int channels, double sample_rate,
                                 double eps, std::string_view target) {
    HarmonyCloak cloak(channels, sample_rate, eps, target);
    std::vector<float> out;
    out.reserve(interleaved.size());
    cloak.push(interleaved.data(), interleaved.size() / channels, out);
    cloak.finish(out);
    return out;
}

}  // namespace lke
