#include "methods/budget.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "util/vector_loops.h"

// Every value here is finite, and the sign of a zero means nothing: told so,
// the compiler runs the per-pixel loops (with their clamps) on many values at once.
#pragma GCC optimize("finite-math-only", "no-signed-zeros")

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

namespace {

// The gradient row gy (each pixel's luma change to the right plus the one
// below; the last row has none below) from luma rows gy and gy + 1.
[[LKE_VECTOR_LOOP]] void gradient_row(const int* __restrict here, const int* __restrict below, int* __restrict grad,
                                      int w) {
    for (int x = 0; x + 1 < w; ++x) grad[x] = std::abs(here[x + 1] - here[x]) + std::abs(below[x] - here[x]);
    grad[w - 1] = std::abs(below[w - 1] - here[w - 1]);
}

// The window's column sums: a gradient row comes in, another goes out.
[[LKE_VECTOR_LOOP]] void add_row(int* __restrict column, const int* __restrict row, int w) {
    for (int x = 0; x < w; ++x) column[x] += row[x];
}
[[LKE_VECTOR_LOOP]] void drop_row(int* __restrict column, const int* __restrict row, int w) {
    for (int x = 0; x < w; ++x) column[x] -= row[x];
}

// One row of shares from the window's column sums (padded: kActivityRadius
// zeros either side), summed across the window: every sum is a whole number
// well within a float's exact range, so the order they are added in does not matter.
[[LKE_VECTOR_LOOP]] void shares_of_row(const int* __restrict padded, const float* __restrict count_x, float rows_in,
                                       float* __restrict out, int w) {
    constexpr int r = kActivityRadius;
    for (int x = 0; x < w; ++x) {
        int sum = 0;
        for (int k = 0; k <= 2 * r; ++k) sum += padded[x + k];
        out[x] = share_for_activity(static_cast<float>(sum) / (rows_in * count_x[x]));
    }
}

}  // namespace

// It runs on every video frame: the window's gradients are summed down its
// columns as it moves down (a gradient row in, one out, from a ring of the
// window's rows that stays in the cache), then across each row; the loops take
// the processor's widest vectors (without fused multiply-add, so every machine
// gives the same result).
void texture_budget(const ImageView& image, int y0, int y1, float* out) {
    const int w = image.width, h = image.height, r = kActivityRadius, ring = 2 * r + 1;
    if (w <= 0 || y0 >= y1) return;
    // kept by each thread from frame to frame: fresh memory for every frame costs the kernel more than the work here
    thread_local std::vector<int> luma_here, luma_below, grads, padded;
    thread_local std::vector<float> count_x;
    luma_here.resize(w);
    luma_below.resize(w);
    grads.resize(static_cast<std::size_t>(ring) * w);
    padded.assign(static_cast<std::size_t>(w) + 2 * r, 0);
    count_x.resize(w);
    for (int x = 0; x < w; ++x) count_x[x] = static_cast<float>(std::min(w - 1, x + r) - std::max(0, x - r) + 1);
    int* column = padded.data() + r;
    auto slot = [&](int gy) { return grads.data() + static_cast<std::size_t>(gy % ring) * w; };

    // gradient rows come in order, each from its luma row and the one below
    int next = std::max(0, y0 - r);
    luma_row(image, next, luma_here.data());
    auto bring = [&](int gy) {
        if (gy + 1 < h) luma_row(image, gy + 1, luma_below.data());
        else std::copy(luma_here.begin(), luma_here.end(), luma_below.begin());  // no row below: no vertical change
        gradient_row(luma_here.data(), luma_below.data(), slot(gy), w);
        std::swap(luma_here, luma_below);
        add_row(column, slot(gy), w);
    };
    for (const int bottom = std::min(h, y0 + r + 1); next < bottom; ++next) bring(next);
    for (int y = y0; y < y1; ++y) {
        if (y > y0) {
            // the row leaving the window shares its ring slot with the one coming in
            const int add = y + r, drop = y - r - 1;
            if (drop >= 0) drop_row(column, slot(drop), w);
            if (add < h) bring(next++);
        }
        const float rows_in = static_cast<float>(std::min(h - 1, y + r) - std::max(0, y - r) + 1);
        shares_of_row(padded.data(), count_x.data(), rows_in, out + static_cast<std::size_t>(y - y0) * w, w);
    }
}

}  // namespace lke
