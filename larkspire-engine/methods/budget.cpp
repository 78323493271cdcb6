#include "methods/budget.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "util/vector_loops.h"

namespace lke {

namespace {

[[LKE_VECTOR_LOOP]] void luma_row(const ImageView& image, int y, int* out) {
    const std::uint8_t* p = image.row(y);
    int c = image.channels;
    const int w = image.width;  // a copy: out could alias the view's fields
    if (c == 3) {
        // the common case, written so the compiler works on many pixels at once
        for (int x = 0; x < w; ++x) out[x] = (77 * p[3 * x] + 150 * p[3 * x + 1] + 29 * p[3 * x + 2]) >> 8;
    } else if (colour_channels(c) >= 3) {
        for (int x = 0; x < image.width; ++x, p += c) out[x] = (77 * p[0] + 150 * p[1] + 29 * p[2]) >> 8;
    } else {
        for (int x = 0; x < image.width; ++x, p += c) out[x] = p[0];
    }
}

}  // namespace

namespace {

// Written without branches, so a whole row is worked out at once.
inline float share_for_activity(float a) {
    float t = (a - kFlatActivity) / (kBusyActivity - kFlatActivity);
    t = t < 0.0f ? 0.0f : t;
    t = t > 1.0f ? 1.0f : t;
    return kFlatShare + (1 - kFlatShare) * (t * t * (3 - 2 * t));
}

}  // namespace

float budget_for_activity(float a) { return share_for_activity(a); }

// It runs on every video frame: the loops take the processor's widest vectors
// (without fused multiply-add, so every machine gives the same result).
[[LKE_VECTOR_LOOP]] void texture_budget(const ImageView& image, int y0, int y1, float* out) {
    const int w = image.width, h = image.height, r = kActivityRadius;
    // gradient rows needed: [g0, g1), each from its luma row and the one below
    const int g0 = std::max(0, y0 - r), g1 = std::min(h, y1 + r);
    const int rows = g1 - g0;
    // kept by each thread from frame to frame: fresh memory for every frame costs the kernel more than the work here
    thread_local std::vector<int> luma_a, luma_b, grad;
    thread_local std::vector<float> hsum, count_x, col;
    luma_a.resize(w);
    luma_b.resize(w);
    grad.resize(w);
    hsum.resize(static_cast<std::size_t>(rows) * w);

    luma_row(image, g0, luma_a.data());
    for (int gy = g0; gy < g1; ++gy) {
        bool last = gy + 1 >= h;
        if (!last) luma_row(image, gy + 1, luma_b.data());
        else std::copy(luma_a.begin(), luma_a.end(), luma_b.begin());  // no row below: no vertical change
        for (int x = 0; x + 1 < w; ++x)
            grad[x] = std::abs(luma_a[x + 1] - luma_a[x]) + std::abs(luma_b[x] - luma_a[x]);
        grad[w - 1] = std::abs(luma_b[w - 1] - luma_a[w - 1]);
        // horizontal window sum with a running total
        float* hs = hsum.data() + static_cast<std::size_t>(gy - g0) * w;
        int sum = 0;
        for (int x = 0; x < std::min(w, r); ++x) sum += grad[x];
        for (int x = 0; x < w; ++x) {
            if (x + r < w) sum += grad[x + r];
            if (x - r - 1 >= 0) sum -= grad[x - r - 1];
            hs[x] = static_cast<float>(sum);
        }
        std::swap(luma_a, luma_b);
    }

    count_x.resize(w);
    for (int x = 0; x < w; ++x) count_x[x] = static_cast<float>(std::min(w - 1, x + r) - std::max(0, x - r) + 1);
    col.assign(w, 0.0f);
    // running vertical sum over the window of output row y
    int top = std::max(0, y0 - r), bottom = std::min(h, y0 + r + 1);
    for (int gy = top; gy < bottom; ++gy) {
        const float* hs = hsum.data() + static_cast<std::size_t>(gy - g0) * w;
        for (int x = 0; x < w; ++x) col[x] += hs[x];
    }
    for (int y = y0; y < y1; ++y) {
        if (y > y0) {
            int add = y + r, drop = y - r - 1;
            if (add < h) {
                const float* hs = hsum.data() + static_cast<std::size_t>(add - g0) * w;
                for (int x = 0; x < w; ++x) col[x] += hs[x];
            }
            if (drop >= 0) {
                const float* hs = hsum.data() + static_cast<std::size_t>(drop - g0) * w;
                for (int x = 0; x < w; ++x) col[x] -= hs[x];
            }
        }
        float rows_in = static_cast<float>(std::min(h - 1, y + r) - std::max(0, y - r) + 1);
        float* o = out + static_cast<std::size_t>(y - y0) * w;
        for (int x = 0; x < w; ++x) o[x] = share_for_activity(col[x] / (rows_in * count_x[x]));
    }
}

}  // namespace lke
