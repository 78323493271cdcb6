#include "protect/metrics.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "util/thread_pool.h"

namespace lke {

namespace {

constexpr double kC1 = (0.01 * 255) * (0.01 * 255);
constexpr double kC2 = (0.03 * 255) * (0.03 * 255);

double ssim_of(double n, double s1, double s2, double ss, double s12) {
    double mx = s1 / n, my = s2 / n;
    double var = ss / n - mx * mx - my * my;  // σx² + σy²
    double cov = s12 / n - mx * my;
    return (2 * mx * my + kC1) * (2 * cov + kC2) / ((mx * mx + my * my + kC1) * (var + kC2));
}

struct BlockSums {
    std::int32_t s1, s2, ss, s12;
};

// Sums of one row of 4×4 blocks for every colour channel: out[c * blocks + bx].
void block_row(const ImageView& a, const ImageView& b, int colours, int by, int blocks, BlockSums* out) {
    std::fill(out, out + static_cast<std::size_t>(colours) * blocks, BlockSums{0, 0, 0, 0});
    if (a.channels == colours && b.channels == colours) {
        // no alpha: first the sums down each column of the four rows, one
        // straight run of values the compiler works on many at a time
        const std::size_t n = static_cast<std::size_t>(blocks) * 4 * colours;
        thread_local std::vector<std::int32_t> s1, s2, ss, s12;
        s1.assign(n, 0), s2.assign(n, 0), ss.assign(n, 0), s12.assign(n, 0);
        for (int y = by * 4; y < by * 4 + 4; ++y) {
            const std::uint8_t* pa = a.row(y);
            const std::uint8_t* pb = b.row(y);
            for (std::size_t i = 0; i < n; ++i) {
                std::int32_t va = pa[i], vb = pb[i];
                s1[i] += va, s2[i] += vb, ss[i] += va * va + vb * vb, s12[i] += va * vb;
            }
        }
        for (int bx = 0; bx < blocks; ++bx)
            for (int x = 0; x < 4; ++x)
                for (int c = 0; c < colours; ++c) {
                    std::size_t i = (static_cast<std::size_t>(bx) * 4 + x) * colours + c;
                    BlockSums& s = out[static_cast<std::size_t>(c) * blocks + bx];
                    s.s1 += s1[i], s.s2 += s2[i], s.ss += ss[i], s.s12 += s12[i];
                }
        return;
    }
    for (int c = 0; c < colours; ++c)
        for (int y = by * 4; y < by * 4 + 4; ++y) {
            const std::uint8_t* pa = a.row(y) + c;
            const std::uint8_t* pb = b.row(y) + c;
            for (int bx = 0; bx < blocks; ++bx) {
                BlockSums& s = out[static_cast<std::size_t>(c) * blocks + bx];
                for (int x = 0; x < 4; ++x) {
                    int va = pa[(bx * 4 + x) * a.channels], vb = pb[(bx * 4 + x) * b.channels];
                    s.s1 += va, s.s2 += vb, s.ss += va * va + vb * vb, s.s12 += va * vb;
                }
            }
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
    parallel_ranges(static_cast<std::size_t>(h), 64, [&](std::size_t y0, std::size_t y1) {
        double sq = 0;
        int peak = 0;
        for (int y = static_cast<int>(y0); y < static_cast<int>(y1); ++y) {
            const std::uint8_t* pa = a.row(y);
            const std::uint8_t* pb = b.row(y);
            if (a.channels == colours && b.channels == colours) {
                // no alpha: the row is one straight run of values
                const int n = w * colours;
                std::int32_t row_sq = 0, row_peak = 0;  // a row of 8-bit values fits 32 bits
                for (int i = 0; i < n; ++i) {
                    std::int32_t d = pa[i] - pb[i];
                    row_sq += d * d;
                    row_peak = std::max(row_peak, d < 0 ? -d : d);
                }
                sq += row_sq;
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

    // SSIM over 8×8 windows on a 4-pixel grid, per colour channel, averaged
    const int bw = w / 4, bh = h / 4;
    if (bw < 2 || bh < 2) {
        double n = static_cast<double>(w) * h, total = 0;
        for (int c = 0; c < colours; ++c) {
            double s1 = 0, s2 = 0, ss = 0, s12 = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    double va = a.row(y)[x * a.channels + c], vb = b.row(y)[x * b.channels + c];
                    s1 += va, s2 += vb, ss += va * va + vb * vb, s12 += va * vb;
                }
            total += ssim_of(n, s1, s2, ss, s12);
        }
        result.ssim = total / colours;
        return result;
    }
    double ssim_total = 0;
    parallel_ranges(static_cast<std::size_t>(bh - 1), 32, [&](std::size_t r0, std::size_t r1) {
        std::vector<BlockSums> upper(static_cast<std::size_t>(bw) * colours), lower(upper.size());
        double sum = 0;
        block_row(a, b, colours, static_cast<int>(r0), bw, upper.data());
        for (int r = static_cast<int>(r0); r < static_cast<int>(r1); ++r) {
            block_row(a, b, colours, r + 1, bw, lower.data());
            for (int c = 0; c < colours; ++c) {
                const BlockSums* up = upper.data() + static_cast<std::size_t>(c) * bw;
                const BlockSums* down = lower.data() + static_cast<std::size_t>(c) * bw;
                for (int bx = 0; bx + 1 < bw; ++bx) {
                    const BlockSums *p = &up[bx], *q = &up[bx + 1], *s = &down[bx], *t = &down[bx + 1];
                    sum += ssim_of(64, p->s1 + q->s1 + s->s1 + t->s1, p->s2 + q->s2 + s->s2 + t->s2,
                                   static_cast<double>(p->ss) + q->ss + s->ss + t->ss,
                                   static_cast<double>(p->s12) + q->s12 + s->s12 + t->s12);
                }
            }
            std::swap(upper, lower);
        }
        std::lock_guard lock(mutex);
        ssim_total += sum;
    });
    result.ssim = ssim_total / (static_cast<double>(bw - 1) * (bh - 1) * colours);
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
