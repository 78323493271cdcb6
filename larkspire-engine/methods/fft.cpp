/*
 * Tabulates bit-reversed positions and roots of unity once per size, then transforms buffers in
 * place by reordering them and merging blocks of 2, 4 and so on up to n. The tables are only read
 * after construction.
 */
#include "methods/fft.h"

#include <numbers>
#include <utility>

namespace lke {

Fft::Fft(int size) : n_(size), reversed_(size), twiddles_(size / 2) {
    int bits = 0;
    while ((1 << bits) < size) ++bits;
    for (int i = 0; i < size; ++i) {
        int r = 0;
        for (int b = 0; b < bits; ++b)
            if (i & (1 << b)) r |= 1 << (bits - 1 - b);
        reversed_[i] = r;
    }
    for (int k = 0; k < size / 2; ++k) twiddles_[k] = std::polar(1.0, -2 * std::numbers::pi * k / size);
}

void Fft::transform(std::complex<double>* a, bool inverse) const {
    // Swapping only when i is the smaller index moves each pair once: at size 8, 1 and 4 swap at i
    // = 1.
    for (int i = 0; i < n_; ++i)
        if (i < reversed_[i]) std::swap(a[i], a[reversed_[i]]);
    for (int len = 2; len <= n_; len <<= 1) {
        // Shorter blocks step through the full-size table: n = 8, len = 4 uses entries 0 and 2.
        int stride = n_ / len;
        for (int start = 0; start < n_; start += len) {
            for (int k = 0; k < len / 2; ++k) {
                std::complex<double> w = twiddles_[k * stride];
                if (inverse) w = std::conj(w);
                std::complex<double> u = a[start + k], v = a[start + k + len / 2] * w;
                a[start + k] = u + v;
                a[start + k + len / 2] = u - v;
            }
        }
    }
}

void Fft::forward(std::complex<double>* data) const { transform(data, false); }

void Fft::inverse(std::complex<double>* data) const {
    transform(data, true);
    for (int i = 0; i < n_; ++i) data[i] /= n_;
}

}  // namespace lke
