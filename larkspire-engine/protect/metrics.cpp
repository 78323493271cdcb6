#include "protect/metrics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <mutex>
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

// One row of luma (BT.601 weights; a grey picture is its own luma), less 128:
// the squares then keep their precision in floats.
[[LKE_VECTOR_LOOP]] void luma_row(const ImageView& p, int y, int width, float* out) {
    const std::uint8_t* r = p.row(y);
    const int c = p.channels;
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

// SSIM at each position of a row from the four means' rows along it (x, y,
// xy, (x − y)², each step apart; rows: see down_the_window).
template <int R>
[[gnu::always_inline]] inline void ssim_of_row(const float* __restrict rows, std::size_t map_step, std::size_t row_step,
                                               const std::array<float, R + 1>& w, float c1, float c2,
                                               float* __restrict value, int n) {
    for (int i = 0; i < n; ++i) {
        const float mx = down_the_window<R>(rows + i, row_step, w);
        const float my = down_the_window<R>(rows + map_step + i, row_step, w);
        const float mxy = down_the_window<R>(rows + 2 * map_step + i, row_step, w);
        const float mdd = down_the_window<R>(rows + 3 * map_step + i, row_step, w);
        const float ux = mx + 128.0f, uy = my + 128.0f;
        const float contrast = 2 * (mxy - mx * my) + c2;  // 2 cov + C2
        const float apart = mdd - (mx - my) * (mx - my);  // the variance of x − y
        value[i] = (2 * ux * uy + c1) * contrast / ((ux * ux + uy * uy + c1) * (contrast + apart));
    }
}

// The window's weighted means of x, y, xy and (x − y)², first along each row,
// then down the columns straight into the formula. It runs on every video
// frame: the loops take the processor's widest vectors (without fused
// multiply-add, so every machine gives the same figures to the last bit).
//
// The formula needs σx² + σy² only, which is 2 cov(x, y) plus the variance of
// x − y: so equal pictures come out exactly 1, and a faint change keeps its
// precision.
template <int R>
class WindowSsim {
public:
    // For rows width long; the memory stays for the next picture (fresh memory
    // for every video frame costs the kernel more than the work here).
    void reset(int width) {
        width_ = width;
        out_ = width - 2 * R;
        for (auto* v : {&x_, &y_, &xy_, &dd_}) v->resize(width);
        rows_.resize(static_cast<std::size_t>(2 * kRows) * kMaps * out_);
        value_.resize(kPiece);
    }

    // Adds the luma row y of both pictures, weighed along the row, in place of row y − 2R.
    [[LKE_VECTOR_LOOP]] void add_row(const ImageView& a, const ImageView& b, int y) {
        luma_row(a, y, width_, x_.data());
        luma_row(b, y, width_, y_.data());
        for (int i = 0; i < width_; ++i) xy_[i] = x_[i] * y_[i], dd_[i] = (x_[i] - y_[i]) * (x_[i] - y_[i]);
        const float* from[kMaps] = {x_.data(), y_.data(), xy_.data(), dd_.data()};
        for (int m = 0; m < kMaps; ++m) {
            const float* __restrict v = from[m] + R;
            float* __restrict o = map(y % kRows, m);
            float* __restrict twin = map(y % kRows + kRows, m);
            for (int i = 0; i < out_; ++i) {
                float sum = kWeights[0] * v[i];
                for (int k = 1; k <= R; ++k) sum += kWeights[k] * (v[i - k] + v[i + k]);
                o[i] = twin[i] = sum;
            }
        }
    }

    // The sum of SSIM over the window's positions centred on row y (rows y ± R added).
    [[LKE_VECTOR_LOOP]] double ssim_sum(int y) {
        const std::size_t map_step = out_, row_step = static_cast<std::size_t>(kMaps) * out_;
        const float* rows = map((y - R) % kRows, 0);
        float* value = value_.data();
        // in pieces, each summed in order while the next is worked out: the
        // processor overlaps the sum's chain of additions with the next piece
        double total = 0;
        for (int i0 = 0; i0 < out_; i0 += kPiece) {
            const int n = std::min(kPiece, out_ - i0);
            ssim_of_row<R>(rows + i0, map_step, row_step, kWeights, kC1f, kC2f, value, n);
            for (int i = 0; i < n; ++i) total += value[i];
        }
        return total;
    }

private:
    static constexpr int kMaps = 4, kRows = 2 * R + 1, kPiece = 64;
    static constexpr float kC1f = static_cast<float>(kC1), kC2f = static_cast<float>(kC2);
    static inline const std::array<float, R + 1> kWeights = window_weights<R>();

    // Each row is kept twice, in slot y % kRows and the one kRows further, so
    // that the window's rows always lie in consecutive slots.
    float* map(int slot, int m) { return rows_.data() + (static_cast<std::size_t>(slot) * kMaps + m) * out_; }

    int width_ = 0, out_ = 0;
    std::vector<float> x_, y_, xy_, dd_, rows_, value_;
};

template <int R>
double luma_ssim(const ImageView& a, const ImageView& b, int w, int h) {
    const int positions_down = h - 2 * R;
    std::mutex mutex;
    double total = 0;
    lk::parallel_ranges(static_cast<std::size_t>(positions_down), 64, [&](std::size_t p0, std::size_t p1) {
        thread_local WindowSsim<R> window;
        window.reset(w);
        const int first = static_cast<int>(p0) + R, last = static_cast<int>(p1) + R;  // centre rows
        for (int y = first - R; y < first + R; ++y) window.add_row(a, b, y);
        double sum = 0;
        for (int y = first; y < last; ++y) {
            window.add_row(a, b, y + R);
            sum += window.ssim_sum(y);
        }
        std::lock_guard lock(mutex);
        total += sum;
    });
    return total / (static_cast<double>(positions_down) * (w - 2 * R));
}

double luma_ssim(const ImageView& a, const ImageView& b, int w, int h) {
    switch (std::min(kRadius, (std::min(w, h) - 1) / 2)) {
        case 0: return luma_ssim<0>(a, b, w, h);
        case 1: return luma_ssim<1>(a, b, w, h);
        case 2: return luma_ssim<2>(a, b, w, h);
        case 3: return luma_ssim<3>(a, b, w, h);
        case 4: return luma_ssim<4>(a, b, w, h);
        default: return luma_ssim<kRadius>(a, b, w, h);
    }
}

}  // namespace

PictureComparison compare_pictures(const ImageView& a, const ImageView& b) {
    const int w = std::min(a.width, b.width), h = std::min(a.height, b.height);
    const int colours = std::min(colour_channels(a.channels), colour_channels(b.channels));
    PictureComparison result;
    if (w <= 0 || h <= 0 || colours <= 0) return result;

    std::mutex mutex;
    double squared = 0;
    int linf = 0;
    lk::parallel_ranges(static_cast<std::size_t>(h), 64, [&](std::size_t y0, std::size_t y1) {
        double sq = 0;
        int peak = 0;
        for (int y = static_cast<int>(y0); y < static_cast<int>(y1); ++y) {
            const std::uint8_t* pa = a.row(y);
            const std::uint8_t* pb = b.row(y);
            if (a.channels == colours && b.channels == colours) {
                // no alpha: the row is one straight run of values
                // Summed in 32 bits for speed, a run at a time: 32,768 squares of
                // at most 255² fit, a whole row of a very wide picture may not.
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
                    sq += run_sq;
                }
                peak = std::max(peak, static_cast<int>(row_peak));
                continue;
            }
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < colours; ++c) {
                    int d = pa[x * a.channels + c] - pb[x * b.channels + c];
                    sq += d * d;
                    peak = std::max(peak, std::abs(d));
                }
        }
        std::lock_guard lock(mutex);
        squared += sq;
        linf = std::max(linf, peak);
    });
    result.linf = linf;
    double mse = squared / (static_cast<double>(w) * h * colours);
    if (mse > 0) result.psnr = 10 * std::log10(255.0 * 255.0 / mse);
    result.ssim = luma_ssim(a, b, w, h);
    return result;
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
