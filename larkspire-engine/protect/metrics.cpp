#include "protect/metrics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/parallel_loops.h"
#include "util/vector_loops.h"

namespace lke {

namespace {

// SSIM as Wang et al. define it: the luma under an 11 × 11 Gaussian window
// (σ 1.5) at every position where the window fits whole, constants 0.01 and
// 0.03 of the range, the mean over all positions.
constexpr int kRadius = 5;
constexpr double kSigma = 1.5;
constexpr double kC1 = (0.01 * 255) * (0.01 * 255);
constexpr double kC2 = (0.03 * 255) * (0.03 * 255);
// Values whose squared differences are summed in 32 bits before they join the total.
constexpr int kRunValues = 32768;

// The window's weights from its centre outwards, summing to one over the whole
// window. A picture smaller than the window gets a window that fits it.
template <int R>
std::array<float, R + 1> window_weights() {
    std::array<double, R + 1> w{};
    double total = 0;
    for (int i = 0; i <= R; ++i) {
        w[i] = std::exp(-(i * i) / (2 * kSigma * kSigma));
        total += i == 0 ? w[i] : 2 * w[i];
    }
    std::array<float, R + 1> weights{};
    for (int i = 0; i <= R; ++i) weights[i] = static_cast<float>(w[i] / total);
    return weights;
}

// One row of luma (BT.601 weights; a grey picture is its own luma), less 128,
// from column x0 on: the squares then keep their precision in floats.
[[LKE_VECTOR_LOOP]] void luma_row(const std::uint8_t* row, int c, int x0, int width, float* out) {
    const std::uint8_t* r = row + static_cast<std::size_t>(x0) * c;
    if (c == 3) {
        // the common case, with a stride the compiler knows, so it works on many pixels at once
        for (int x = 0; x < width; ++x)
            out[x] = 0.299f * r[3 * x] + 0.587f * r[3 * x + 1] + 0.114f * r[3 * x + 2] - 128.0f;
        return;
    }
    if (colour_channels(c) >= 3) {
        for (int x = 0; x < width; ++x)
            out[x] = 0.299f * r[x * c] + 0.587f * r[x * c + 1] + 0.114f * r[x * c + 2] - 128.0f;
        return;
    }
    for (int x = 0; x < width; ++x) out[x] = static_cast<float>(r[x * c]) - 128.0f;
}

// The window's weights down a column at one position: rows[j * step] for
// j = 0 .. 2R, the centre at j = R; summed outwards from the centre.
template <int R>
[[gnu::always_inline]] inline float down_the_window(const float* rows, std::size_t step,
                                                    const std::array<float, R + 1>& w) {
    float sum = w[0] * rows[R * step];
    for (int k = 1; k <= R; ++k) sum += w[k] * (rows[(R - k) * step] + rows[(R + k) * step]);
    return sum;
}

// Eight floats, worked on at once in the processor's vectors (or two halves
// of them, in the plain x86-64 version): each lane's arithmetic is the same as
// one float's.
typedef float Floats8 __attribute__((vector_size(32)));
// they are only ever passed within this file, inlined: how a call would pass them does not matter
#pragma GCC diagnostic ignored "-Wpsabi"

[[gnu::always_inline]] inline Floats8 load8(const float* p) {
    Floats8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// down_the_window for eight positions side by side, the rows kRow apart.
template <int R, std::size_t kRow>
[[gnu::always_inline]] inline Floats8 down_the_window8(const float* rows, const std::array<float, R + 1>& w) {
    Floats8 sum = w[0] * load8(rows + R * kRow);
    for (int k = 1; k <= R; ++k) sum += w[k] * (load8(rows + (R - k) * kRow) + load8(rows + (R + k) * kRow));
    return sum;
}

// SSIM at each position of a row from the four means' rows along it (x, y,
// xy, (x − y)², kMap apart; each mean's rows kRow apart, see down_the_window):
// eight positions at a time, all at fixed distances from one place.
template <int R, std::size_t kMap, std::size_t kRow>
[[gnu::always_inline]] inline void ssim_of_row(const float* __restrict rows, const std::array<float, R + 1>& w,
                                               float c1, float c2, float* __restrict value, int n) {
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const float* p = rows + i;
        const Floats8 mx = down_the_window8<R, kRow>(p, w);
        const Floats8 my = down_the_window8<R, kRow>(p + kMap, w);
        const Floats8 mxy = down_the_window8<R, kRow>(p + 2 * kMap, w);
        const Floats8 mdd = down_the_window8<R, kRow>(p + 3 * kMap, w);
        const Floats8 ux = mx + 128.0f, uy = my + 128.0f;
        const Floats8 contrast = 2 * (mxy - mx * my) + c2;  // 2 cov + C2
        const Floats8 apart = mdd - (mx - my) * (mx - my);  // the variance of x − y
        const Floats8 v = (2 * ux * uy + c1) * contrast / ((ux * ux + uy * uy + c1) * (contrast + apart));
        std::memcpy(value + i, &v, sizeof v);
    }
    for (; i < n; ++i) {
        const float mx = down_the_window<R>(rows + i, kRow, w);
        const float my = down_the_window<R>(rows + kMap + i, kRow, w);
        const float mxy = down_the_window<R>(rows + 2 * kMap + i, kRow, w);
        const float mdd = down_the_window<R>(rows + 3 * kMap + i, kRow, w);
        const float ux = mx + 128.0f, uy = my + 128.0f;
        const float contrast = 2 * (mxy - mx * my) + c2;
        const float apart = mdd - (mx - my) * (mx - my);
        value[i] = (2 * ux * uy + c1) * contrast / ((ux * ux + uy * uy + c1) * (contrast + apart));
    }
}

// The window's weighted means of x, y, xy and (x − y)², first along each row,
// then down the columns straight into the formula, over a strip of at most
// kStrip positions across: the window's rows then stay in the processor's
// cache, and their places lie a fixed distance apart. It runs on every video
// frame: the loops take the processor's widest vectors (without fused
// multiply-add, so every machine gives the same figures to the last bit).
//
// The formula needs σx² + σy² only, which is 2 cov(x, y) plus the variance of
// x − y: so equal pictures come out exactly 1, and a faint change keeps its
// precision.
template <int R>
class WindowSsim {
public:
    static constexpr int kStrip = 512;

    // The memory stays for the next picture (fresh memory for every video
    // frame costs the kernel more than the work here).
    void reset() {
        for (auto* v : {&x_, &y_, &xy_, &dd_}) v->resize(kStrip + 2 * R);
        rows_.resize(static_cast<std::size_t>(2 * kRows) * kMaps * kMapStep);
        value_.resize(kPiece);
    }

    // Adds row y of both pictures (ra, rb: their pixels, of ca and cb channels)
    // over the positions [x0, x0 + n) (columns x0 .. x0 + n + 2R − 1), as luma
    // weighed along the row, in place of row y − 2R.
    [[LKE_VECTOR_LOOP]] void add_row(const std::uint8_t* ra, int ca, const std::uint8_t* rb, int cb, int y, int x0,
                                     int n) {
        const int width = n + 2 * R;
        luma_row(ra, ca, x0, width, x_.data());
        luma_row(rb, cb, x0, width, y_.data());
        for (int i = 0; i < width; ++i) xy_[i] = x_[i] * y_[i], dd_[i] = (x_[i] - y_[i]) * (x_[i] - y_[i]);
        const float* from[kMaps] = {x_.data(), y_.data(), xy_.data(), dd_.data()};
        for (int m = 0; m < kMaps; ++m) {
            const float* __restrict v = from[m] + R;
            float* __restrict o = map(y % kRows, m);
            float* __restrict twin = map(y % kRows + kRows, m);
            for (int i = 0; i < n; ++i) {
                float sum = kWeights[0] * v[i];
                for (int k = 1; k <= R; ++k) sum += kWeights[k] * (v[i - k] + v[i + k]);
                o[i] = twin[i] = sum;
            }
        }
    }

    // The sum of SSIM over the n positions centred on row y (rows y ± R added).
    [[LKE_VECTOR_LOOP]] double ssim_sum(int y, int n) {
        const float* rows = map((y - R) % kRows, 0);
        float* value = value_.data();
        // in pieces, each added into kLanes sums side by side (the processor
        // works on them at once, where one sum would be a chain of additions)
        std::array<double, kLanes> lanes{};
        for (int i0 = 0; i0 < n; i0 += kPiece) {
            const int count = std::min(kPiece, n - i0);
            ssim_of_row<R, kMapStep, kRowStep>(rows + i0, kWeights, kC1f, kC2f, value, count);
            std::fill(value + count, value + kPiece, 0.0f);
            for (int i = 0; i < kPiece; i += kLanes)
                for (int j = 0; j < kLanes; ++j) lanes[j] += value[i + j];
        }
        double total = 0;
        for (double lane : lanes) total += lane;
        return total;
    }

private:
    static constexpr int kMaps = 4, kRows = 2 * R + 1, kPiece = 64, kLanes = 8;
    // a map's row a little longer than the strip: rows a power of two apart would
    // all fall into the same few places of the cache
    static constexpr std::size_t kMapStep = kStrip + 16, kRowStep = kMaps * kMapStep;
    static constexpr float kC1f = static_cast<float>(kC1), kC2f = static_cast<float>(kC2);
    static inline const std::array<float, R + 1> kWeights = window_weights<R>();

    // Each row is kept twice, in slot y % kRows and the one kRows further, so
    // that the window's rows always lie in consecutive slots.
    float* map(int slot, int m) { return rows_.data() + (static_cast<std::size_t>(slot) * kMaps + m) * kMapStep; }

    std::vector<float> x_, y_, xy_, dd_, rows_, value_;
};

// The squared differences of one row's colour values (summed in 32 bits, a
// run at a time: 32,768 squares of at most 255² fit, a whole row of a very
// wide picture may not) and the largest difference.
void row_differences(const std::uint8_t* pa, int ca, const std::uint8_t* pb, int cb, int w, int colours,
                     std::int64_t& squared, int& peak) {
    if (ca == colours && cb == colours) {
        // no alpha: the row is one straight run of values
        const int n = w * colours;
        std::int32_t row_peak = 0;
        for (int start = 0; start < n; start += kRunValues) {
            const int end = std::min(n, start + kRunValues);
            std::int32_t run_sq = 0;
            for (int i = start; i < end; ++i) {
                std::int32_t d = pa[i] - pb[i];
                run_sq += d * d;
                row_peak = std::max(row_peak, d < 0 ? -d : d);
            }
            squared += run_sq;
        }
        peak = std::max(peak, static_cast<int>(row_peak));
        return;
    }
    for (int x = 0; x < w; ++x)
        for (int c = 0; c < colours; ++c) {
            int d = pa[x * ca + c] - pb[x * cb + c];
            squared += d * d;
            peak = std::max(peak, std::abs(d));
        }
}

// The picture in bands of about kBandRows positions down, worked on at once,
// each row made (when it is made on demand) and measured while it is in the
// processor's cache: its differences, and its luma for SSIM in strips at most
// kStrip positions across. Each band's sums are kept apart and added in a
// fixed order, so the figures do not depend on which thread finished first.
constexpr int kBandRows = 96;

struct BandSums {
    std::int64_t squared = 0;
    int peak = 0;
    std::vector<double> ssim;  // one per strip
};

template <int R>
void measure_pictures(const PictureRows& a, const PictureRows& b, int w, int h, int colours, PictureComparison& result) {
    const int across = w - 2 * R, down = h - 2 * R;
    const int strips = (across + WindowSsim<R>::kStrip - 1) / WindowSsim<R>::kStrip;
    const int strip_width = (across + strips - 1) / strips;
    const int bands = (down + kBandRows - 1) / kBandRows;
    const int band_rows = (down + bands - 1) / bands;
    std::vector<BandSums> sums(static_cast<std::size_t>(bands));
    lk::ParallelLoops::shared().parallel_for(sums.size(), [&](std::size_t index) {
        thread_local std::vector<WindowSsim<R>> windows;
        thread_local std::vector<std::uint8_t> made_a, made_b;
        if (windows.size() < static_cast<std::size_t>(strips)) windows.resize(strips);
        for (int s = 0; s < strips; ++s) windows[s].reset();
        made_a.resize(static_cast<std::size_t>(a.width) * a.channels);
        made_b.resize(static_cast<std::size_t>(b.width) * b.channels);
        BandSums& band = sums[index];
        band.ssim.assign(strips, 0.0);
        const int b_index = static_cast<int>(index);
        const int first = b_index * band_rows + R, last = std::min(down, (b_index + 1) * band_rows) + R;  // centre rows
        if (last <= first) return;  // rounding up can leave the last band empty
        // the rows whose differences this band counts: its centre rows, and the edges' beyond the first and last
        const int own_from = b_index == 0 ? 0 : first, own_to = last == h - R ? h : last;
        for (int y = first - R; y < last + R; ++y) {
            const std::uint8_t* ra = a.row(y, made_a.data());
            const std::uint8_t* rb = b.row(y, made_b.data());
            if (y >= own_from && y < own_to) row_differences(ra, a.channels, rb, b.channels, w, colours, band.squared, band.peak);
            for (int s = 0; s < strips; ++s) {
                const int x0 = s * strip_width, n = std::min(across, x0 + strip_width) - x0;
                if (n <= 0) continue;  // as for the bands
                windows[s].add_row(ra, a.channels, rb, b.channels, y, x0, n);
                if (y >= first + R) band.ssim[s] += windows[s].ssim_sum(y - R, n);
            }
        }
    });
    std::int64_t squared = 0;
    double ssim = 0;
    for (const BandSums& band : sums) {
        squared += band.squared;
        result.linf = std::max(result.linf, band.peak);
        for (double v : band.ssim) ssim += v;
    }
    const double mse = static_cast<double>(squared) / (static_cast<double>(w) * h * colours);
    if (mse > 0) result.psnr = 10 * std::log10(255.0 * 255.0 / mse);
    result.ssim = ssim / (static_cast<double>(down) * across);
}

}  // namespace

PictureComparison compare_pictures(const PictureRows& a, const PictureRows& b) {
    const int w = std::min(a.width, b.width), h = std::min(a.height, b.height);
    const int colours = std::min(colour_channels(a.channels), colour_channels(b.channels));
    PictureComparison result;
    if (w <= 0 || h <= 0 || colours <= 0) return result;
    // a picture smaller than the window gets a window that fits it
    switch (std::min(kRadius, (std::min(w, h) - 1) / 2)) {
        case 0: measure_pictures<0>(a, b, w, h, colours, result); break;
        case 1: measure_pictures<1>(a, b, w, h, colours, result); break;
        case 2: measure_pictures<2>(a, b, w, h, colours, result); break;
        case 3: measure_pictures<3>(a, b, w, h, colours, result); break;
        case 4: measure_pictures<4>(a, b, w, h, colours, result); break;
        default: measure_pictures<kRadius>(a, b, w, h, colours, result); break;
    }
    return result;
}

PictureComparison compare_pictures(const ImageView& a, const ImageView& b) {
    auto rows_of = [](const ImageView& p) {
        return PictureRows{p.width, p.height, p.channels, [p](int y, std::uint8_t*) { return p.row(y); }};
    };
    return compare_pictures(rows_of(a), rows_of(b));
}

nlohmann::json metric_value(std::optional<double> v, int decimals) {
    if (!v || !std::isfinite(*v)) return nullptr;
    double scale = std::pow(10.0, decimals);
    return std::round(*v * scale) / scale;
}

nlohmann::json picture_metrics(const PictureComparison& c) {
    return {{kPsnrName, metric_value(c.psnr, 2)}, {kSsimName, metric_value(c.ssim, 4)}, {kLinfName, c.linf}};
}

void FrameMetrics::add(const PictureComparison& c) {
    ++frames_;
    if (c.psnr) {
        ++changed_;
        psnr_sum_ += *c.psnr;
    }
    ssim_sum_ += c.ssim;
    linf_ = std::max(linf_, c.linf);
}

nlohmann::json FrameMetrics::json() const {
    std::optional<double> psnr, ssim;
    if (changed_) psnr = psnr_sum_ / changed_;
    if (frames_) ssim = ssim_sum_ / frames_;
    return {{kPsnrName, metric_value(psnr, 2)}, {kSsimName, metric_value(ssim, 4)}, {kLinfName, linf_}};
}

void SnrMeter::add(const float* original, const float* changed, std::size_t values) {
    for (std::size_t i = 0; i < values; ++i) {
        double x = original[i], d = changed[i] - original[i];
        signal_ += x * x;
        noise_ += d * d;
    }
}

std::optional<double> SnrMeter::snr_db() const {
    if (signal_ <= 0 || noise_ <= 0) return std::nullopt;
    return 10 * std::log10(signal_ / noise_);
}

}  // namespace lke
