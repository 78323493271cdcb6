#include "methods/texture.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>
#include <utility>

#include "methods/budget.h"
#include "methods/seed.h"
#include "platform/parallel_loops.h"
#include "util/vector_loops.h"

namespace lke {

namespace {

constexpr int T = Texture::kTile;
constexpr int kWaves = 32;
// Each colour channel is a mix of one pattern shared by all channels (texture)
// and one of its own (colour).
constexpr float kSharedShare = 0.6f;

struct Wave {
    int kx, ky;
    float amp, cos_phase, sin_phase;
};

std::vector<Wave> pick_waves(Signature s, Rng& rng, double main_angle) {
    SignatureBand band = signature_band(s);
    std::vector<Wave> waves;
    std::set<std::pair<int, int>> used;
    while (static_cast<int>(waves.size()) < kWaves) {
        // periods spread evenly on a log scale across the band
        double period = std::exp(rng.uniform(std::log(band.min_period), std::log(band.max_period)));
        double angle = main_angle + rng.uniform(-band.angle_spread, band.angle_spread);
        int kx = static_cast<int>(std::lround(T / period * std::cos(angle)));
        int ky = static_cast<int>(std::lround(T / period * std::sin(angle)));
        double real_period = T / std::hypot(kx, ky);
        if (!(real_period >= band.min_period && real_period <= band.max_period)) continue;
        // (kx, ky) and (-kx, -ky) are the same wave
        if (ky < 0 || (ky == 0 && kx < 0)) kx = -kx, ky = -ky;
        if (!used.insert({kx, ky}).second) continue;
        double phase = rng.uniform(0, 2 * std::numbers::pi);
        waves.push_back({kx, ky, static_cast<float>(rng.uniform(0.5, 1.0)), static_cast<float>(std::cos(phase)),
                         static_cast<float>(std::sin(phase))});
    }
    return waves;
}

// A sum of many waves is nearly Gaussian: its rare peaks sit far above its
// body. Scaling so that this share of values reaches the full amount (and
// the few beyond it saturate) gives the texture its strength without
// leaving most pixels far below the budget.
constexpr double kFullShare = 0.02;

// The value that a share kFullShare of |values| reaches or passes.
float upper_level(const std::vector<float>& values) {
    std::vector<float> mags(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) mags[i] = std::abs(values[i]);
    auto at = mags.begin() + static_cast<long>(static_cast<double>(mags.size()) * (1 - kFullShare));
    std::nth_element(mags.begin(), at, mags.end());
    return *at;
}

void scale_and_saturate(std::vector<float>& values, float scale) {
    for (float& v : values) v = std::clamp(v * scale, -1.0f, 1.0f);
}

// One channel of one signature, -1..1, a share kFullShare of it at ±1.
std::vector<float> channel_pattern(const std::vector<Wave>& shared, const std::vector<Wave>& own) {
    static const std::vector<float> sines = [] {
        std::vector<float> t(T);
        for (int i = 0; i < T; ++i) t[i] = static_cast<float>(std::sin(2 * std::numbers::pi * i / T));
        return t;
    }();
    std::vector<float> out(static_cast<std::size_t>(T) * T);
    auto sum_waves = [&](const std::vector<Wave>& waves, int x, int y) {
        float v = 0;
        for (const Wave& w : waves) {
            int idx = (w.kx * x + w.ky * y) & (T - 1);
            float s = sines[idx], c = sines[(idx + T / 4) & (T - 1)];
            v += w.amp * (s * w.cos_phase + c * w.sin_phase);
        }
        return v;
    };
    lk::parallel_ranges(T, 16, [&](std::size_t y0, std::size_t y1) {
        for (int y = static_cast<int>(y0); y < static_cast<int>(y1); ++y)
            for (int x = 0; x < T; ++x)
                out[static_cast<std::size_t>(y) * T + x] =
                    kSharedShare * sum_waves(shared, x, y) + (1 - kSharedShare) * sum_waves(own, x, y);
    });
    float level = upper_level(out);
    if (level > 0) scale_and_saturate(out, 1.0f / level);
    return out;
}

const char* salt(Signature s) { return s == Signature::Glaze ? "glaze/1" : "nightshade/1"; }

}  // namespace

SignatureBand signature_band(Signature s) {
    // Glaze-style: one main orientation; Nightshade-style: any orientation.
    if (s == Signature::Glaze) return {4.0, 12.0, 0.35};
    return {12.0, 33.0, std::numbers::pi / 2};
}

int step_bound(double eps) { return static_cast<int>(std::floor(eps * 255.0 + 1e-6)); }

Texture Texture::build(const std::vector<TextureLayer>& layers, std::string_view target) {
    Texture t;
    t.tile_.assign(static_cast<std::size_t>(3) * T * T, 0.0f);
    double total = 0;
    for (auto& l : layers) {
        t.eps_ = std::max(t.eps_, l.eps);
        total += l.eps;
    }
    t.max_step_ = step_bound(t.eps_);
    if (layers.empty() || total <= 0) return t;
    for (auto& l : layers) {
        Rng rng(pattern_seed(salt(l.signature), target));
        double main_angle = rng.uniform(0, std::numbers::pi);
        std::vector<Wave> shared = pick_waves(l.signature, rng, main_angle);
        // a layer's weight in the shared budget is its share of the strengths
        float weight = static_cast<float>(l.eps / total);
        for (int c = 0; c < 3; ++c) {
            std::vector<Wave> own = pick_waves(l.signature, rng, main_angle);
            std::vector<float> p = channel_pattern(shared, own);
            float* dst = t.tile_.data() + static_cast<std::size_t>(c) * T * T;
            for (std::size_t i = 0; i < p.size(); ++i) dst[i] += weight * p[i];
        }
    }
    // Layers rarely reach their full amount at the same pixel, so their sum
    // falls short of the budget. Scale it up to the budget, but never so far
    // that a layer's own part passes its ε.
    const float most = static_cast<float>(total / t.eps_);
    for (int c = 0; c < 3; ++c) {
        std::vector<float> tile(t.tile_.begin() + static_cast<long>(c) * T * T,
                                t.tile_.begin() + static_cast<long>(c + 1) * T * T);
        float level = upper_level(tile);
        if (level <= 0) continue;
        scale_and_saturate(tile, std::min(1.0f / level, most));
        std::copy(tile.begin(), tile.end(), t.tile_.begin() + static_cast<long>(c) * T * T);
    }
    t.rgb_tile_.resize(t.tile_.size());
    for (int y = 0; y < T; ++y)
        for (int x = 0; x < T; ++x)
            for (int c = 0; c < 3; ++c)
                t.rgb_tile_[(static_cast<std::size_t>(y) * T + x) * 3 + c] = t.at(c, x, y);
    return t;
}

namespace {

// Round to nearest, ties to even, as lrint does, in plain float arithmetic the
// compiler can run on many values at once (for |v| well under 2^22).
inline int round_even(float v) {
    constexpr float kShift = 12582912.0f;  // 1.5 · 2^23
    return static_cast<int>((v + kShift) - kShift);
}

// One run of RGB values against the tile's: each moved by its amount of the
// tile, at most step levels, and kept within 0..255. It runs on every video
// frame: the loop takes the processor's widest vectors.
[[LKE_VECTOR_LOOP]] void add_run(const float* __restrict amount, const float* __restrict tile,
                                                     const std::uint8_t* __restrict in, std::uint8_t* __restrict out,
                                                     std::size_t n, int step) {
    for (std::size_t i = 0; i < n; ++i) {
        int delta = round_even(amount[i] * tile[i]);
        delta = delta < -step ? -step : delta > step ? step : delta;
        const int v = in[i] + delta;
        out[i] = static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}

// Each pixel's amount, for its three values.
[[LKE_VECTOR_LOOP]] void amounts_of_pixels(const float* __restrict budget, float amplitude,
                                                               float* __restrict amount, int width) {
    for (int x = 0; x < width; ++x) amount[3 * x] = amount[3 * x + 1] = amount[3 * x + 2] = amplitude * budget[x];
}

}  // namespace

void Texture::apply_rows(const ImageView& src, const MutableImageView& dst, int y0, int y1) const {
    const int w = src.width, channels = src.channels, colours = colour_channels(channels);
    const float amplitude = static_cast<float>(eps_ * 255.0);
    const int step = max_step_;
    // kept by each thread from frame to frame (see texture_budget)
    thread_local std::vector<float> budget, amount;
    budget.resize(static_cast<std::size_t>(y1 - y0) * w);
    texture_budget(src, y0, y1, budget.data());
    if (channels == 3 && !rgb_tile_.empty()) {
        // RGB: every value of a row in one straight run against the RGB tile
        amount.resize(static_cast<std::size_t>(w) * 3);
        const std::size_t row_values = static_cast<std::size_t>(w) * 3, tile_values = static_cast<std::size_t>(T) * 3;
        for (int y = y0; y < y1; ++y) {
            amounts_of_pixels(budget.data() + static_cast<std::size_t>(y - y0) * w, amplitude, amount.data(), w);
            const float* tile = rgb_tile_.data() + static_cast<std::size_t>(y & (T - 1)) * tile_values;
            const std::uint8_t* in = src.row(y);
            std::uint8_t* out = dst.row(y);
            for (std::size_t at = 0; at < row_values; at += tile_values)
                add_run(amount.data() + at, tile, in + at, out + at, std::min(tile_values, row_values - at), step);
        }
        return;
    }
    for (int y = y0; y < y1; ++y) {
        const std::uint8_t* in = src.row(y);
        std::uint8_t* out = dst.row(y);
        const float* b = budget.data() + static_cast<std::size_t>(y - y0) * w;
        const float* tiles[3];
        for (int c = 0; c < 3; ++c)
            tiles[c] = tile_.data() + (static_cast<std::size_t>(c) * T + (y & (T - 1))) * T;
        for (int x = 0; x < w; ++x) {
            float a = amplitude * b[x];
            int tx = x & (T - 1);
            for (int c = 0; c < colours; ++c) {
                int delta = static_cast<int>(std::lrint(a * tiles[c][tx]));
                delta = std::clamp(delta, -step, step);
                out[c] = static_cast<std::uint8_t>(std::clamp(in[c] + delta, 0, 255));
            }
            if (colours < channels) out[colours] = in[colours];
            in += channels;
            out += channels;
        }
    }
}

void Texture::apply(const ImageView& src, const MutableImageView& dst) const {
    lk::parallel_ranges(static_cast<std::size_t>(src.height), 64, [&](std::size_t y0, std::size_t y1) {
        apply_rows(src, dst, static_cast<int>(y0), static_cast<int>(y1));
    });
}

}  // namespace lke
