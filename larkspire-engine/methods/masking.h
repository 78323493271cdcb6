#pragma once
// A simple model of the ear's masking threshold for one frame of sound: energy
// per critical band, spread across neighbouring bands, lowered by an offset that
// depends on how tonal that part of the spectrum is (tones mask less than
// noise), and never below the quiet threshold of hearing in the ear's sensitive
// range. Full scale counts as 96 dB SPL.

#include <complex>
#include <vector>

#include "methods/fft.h"

namespace lke {

class MaskingModel {
public:
    MaskingModel(int frame_size, double sample_rate);
    int frame_size() const { return n_; }
    int bins() const { return n_ / 2 + 1; }

    // |X_k|² of the Hann-windowed frame (frame_size samples), bins 0..n/2.
    void power_spectrum(const float* frame, double* power) const;
    // The masking threshold per bin, in the same units as power_spectrum.
    void threshold(const double* power, double* out) const;
    // Whether the model places any sound in this bin (20 Hz to 20 kHz, below Nyquist).
    bool audible_bin(int k) const { return band_[k] >= 0; }

private:
    int n_;
    double rate_;
    Fft fft_;
    std::vector<double> window_;
    std::vector<int> band_;        // critical band of each bin, -1 outside the audible range
    std::vector<int> band_bins_;   // bins per band
    std::vector<double> quiet_;    // threshold in quiet per bin, power units
    std::vector<double> spread_;   // spreading between bands, [maskee * bands + masker]
    std::vector<double> spread_gain_;  // per band: the sum of its spreading row
    int bands_ = 0;
};

}  // namespace lke
