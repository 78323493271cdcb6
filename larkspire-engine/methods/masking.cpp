#include "methods/masking.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace lke {

namespace {

double bark(double f) { return 13 * std::atan(0.00076 * f) + 3.5 * std::atan((f / 7500) * (f / 7500)); }

// Threshold in quiet (dB SPL) of a tone at f Hz.
double quiet_db(double f) {
    double k = f / 1000;
    return 3.64 * std::pow(k, -0.8) - 6.5 * std::exp(-0.6 * (k - 3.3) * (k - 3.3)) + 1e-3 * k * k * k * k;
}

// The floor never rises above this level: where hearing is dull (very low and
// very high tones) the floor must not turn into loud noise of its own.
constexpr double kQuietCeilingDb = 20.0;
constexpr double kFullScaleDb = 96.0;

}  // namespace

MaskingModel::MaskingModel(int frame_size, double sample_rate)
    : n_(frame_size), rate_(sample_rate), fft_(frame_size), window_(frame_size), band_(frame_size / 2 + 1, -1),
      quiet_(frame_size / 2 + 1, 0.0) {
    for (int t = 0; t < n_; ++t) window_[t] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * t / n_);
    // A full-scale sine through the Hann window peaks at |X| = n/4.
    const double full_scale_power = (n_ / 4.0) * (n_ / 4.0);
    const double top = std::min(20000.0, 0.5 * rate_ * 0.98);
    for (int k = 1; k <= n_ / 2; ++k) {
        double f = k * rate_ / n_;
        if (f < 20 || f > top) continue;
        band_[k] = static_cast<int>(bark(f));
        bands_ = std::max(bands_, band_[k] + 1);
        double db = std::min(quiet_db(f), kQuietCeilingDb);
        quiet_[k] = full_scale_power * std::pow(10.0, (db - kFullScaleDb) / 10);
    }
    band_bins_.assign(bands_, 0);
    for (int b : band_)
        if (b >= 0) ++band_bins_[b];
    spread_.assign(static_cast<std::size_t>(bands_) * bands_, 0.0);
    for (int i = 0; i < bands_; ++i)
        for (int j = 0; j < bands_; ++j) {
            double dz = i - j + 0.474;
            double db = 15.81 + 7.5 * dz - 17.5 * std::sqrt(1 + dz * dz);
            spread_[static_cast<std::size_t>(i) * bands_ + j] = std::pow(10.0, db / 10);
        }
    // spreading adds the neighbours' energy; dividing by what it adds to an even
    // spectrum keeps the threshold from rising above the band's own level
    spread_gain_.assign(bands_, 0.0);
    for (int i = 0; i < bands_; ++i)
        for (int j = 0; j < bands_; ++j) spread_gain_[i] += spread_[static_cast<std::size_t>(i) * bands_ + j];
}

void MaskingModel::power_spectrum(const float* frame, double* power) const {
    std::vector<std::complex<double>> buf(n_);
    for (int t = 0; t < n_; ++t) buf[t] = frame[t] * window_[t];
    fft_.forward(buf.data());
    for (int k = 0; k <= n_ / 2; ++k) power[k] = std::norm(buf[k]);
}

void MaskingModel::threshold(const double* power, double* out) const {
    std::vector<double> energy(bands_, 0.0), log_sum(bands_, 0.0);
    std::vector<int> counted(bands_, 0);
    for (int k = 0; k <= n_ / 2; ++k) {
        int b = band_[k];
        if (b < 0) continue;
        energy[b] += power[k];
        log_sum[b] += std::log(std::max(power[k], 1e-20));
        ++counted[b];
    }
    std::vector<double> band_threshold(bands_, 0.0);
    for (int i = 0; i < bands_; ++i) {
        // how tonal the neighbourhood is: spectral flatness of this band and the
        // two beside it, 0 dB for noise and -60 dB or less for a pure tone
        double e = 0, l = 0;
        int n = 0;
        for (int j = std::max(0, i - 1); j <= std::min(bands_ - 1, i + 1); ++j) e += energy[j], l += log_sum[j], n += counted[j];
        double tonality = 0;
        if (n > 0 && e > 0) {
            double flatness_db = 10 / std::log(10.0) * (l / n - std::log(e / n));
            tonality = std::clamp(flatness_db / -60.0, 0.0, 1.0);
        }
        double spread = 0;
        for (int j = 0; j < bands_; ++j) spread += energy[j] * spread_[static_cast<std::size_t>(i) * bands_ + j];
        double offset_db = tonality * (14.5 + i + 1) + (1 - tonality) * 5.5;
        band_threshold[i] = spread / spread_gain_[i] * std::pow(10.0, -offset_db / 10);
    }
    for (int k = 0; k <= n_ / 2; ++k) {
        int b = band_[k];
        out[k] = b < 0 ? 0.0 : std::max(band_threshold[b] / band_bins_[b], quiet_[k]);
    }
}

}  // namespace lke
