#pragma once
// An in-place radix-2 FFT for the sound method's frames.

#include <complex>
#include <vector>

namespace lke {

class Fft {
public:
    explicit Fft(int size);  // a power of two
    int size() const { return n_; }
    // X[k] = Σ x[t] e^(-2πikt/n)
    void forward(std::complex<double>* data) const;
    // x[t] = (1/n) Σ X[k] e^(2πikt/n)
    void inverse(std::complex<double>* data) const;

private:
    void transform(std::complex<double>* data, bool inverse) const;
    int n_;
    std::vector<int> reversed_;
    std::vector<std::complex<double>> twiddles_;
};

}  // namespace lke
