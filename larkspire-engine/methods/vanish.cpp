/*
 * Turns fractional areas into pixel rectangles and paints over them with colours drawn from their
 * surroundings. The fill works on a float copy of a window of the frame: the areas are marked
 * unknown, and ever coarser levels are averaged from known pixels until one has no gaps. On the
 * way back each level's gaps are filled from the next coarser one, then the finest is smoothed.
 * Only pixels inside the areas are written back.
 */
#include "methods/vanish.h"

#include <algorithm>
#include <cmath>

namespace lke {

namespace {

// Fractions come with four decimals; a product like 0.29 × 100 must not lose a pixel.
constexpr double kEdgeSlack = 1e-6;
constexpr int kSmoothingPasses = 8;

// One resolution of the working window, channels interleaved. A known cell rests on at least one
// real pixel; expand_into fills values but leaves the flag at 0, so estimates are never taken for
// real pixels.
struct Level {
    int w, h, c;
    std::vector<float> value;       // w × h × c
    std::vector<unsigned char> known;  // w × h
    float* at(int x, int y) { return value.data() + (static_cast<std::size_t>(y) * w + x) * c; }
};

Level shrink(Level& fine) {
    // Rounding up keeps an odd last row or column: a width of 5 gives 3 cells, the third covering
    // column 4 alone.
    Level coarse{(fine.w + 1) / 2, (fine.h + 1) / 2, fine.c, {}, {}};
    coarse.value.assign(static_cast<std::size_t>(coarse.w) * coarse.h * coarse.c, 0.0f);
    coarse.known.assign(static_cast<std::size_t>(coarse.w) * coarse.h, 0);
    std::vector<float> sum(fine.c);
    for (int y = 0; y < coarse.h; ++y)
        for (int x = 0; x < coarse.w; ++x) {
            std::fill(sum.begin(), sum.end(), 0.0f);
            int n = 0;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    int fx = 2 * x + dx, fy = 2 * y + dy;
                    if (fx >= fine.w || fy >= fine.h || !fine.known[static_cast<std::size_t>(fy) * fine.w + fx]) continue;
                    const float* v = fine.at(fx, fy);
                    for (int k = 0; k < fine.c; ++k) sum[k] += v[k];
                    ++n;
                }
            // A cell without a single known pixel stays unknown, to be filled later from a coarser
            // level.
            if (n == 0) continue;
            float* out = coarse.at(x, y);
            for (int k = 0; k < fine.c; ++k) out[k] = sum[k] / n;
            coarse.known[static_cast<std::size_t>(y) * coarse.w + x] = 1;
        }
    return coarse;
}

// Unknown pixels of fine take the coarse level, sampled bilinearly.
void expand_into(Level& coarse, Level& fine) {
    for (int y = 0; y < fine.h; ++y)
        for (int x = 0; x < fine.w; ++x) {
            if (fine.known[static_cast<std::size_t>(y) * fine.w + x]) continue;
            // Lines up pixel centres, not corners: fine x = 3 lands at 1.25, three quarters of
            // cell 1 and one quarter of cell 2. At x = 0 the result is -0.25, which the clamp
            // moves to the first cell.
            float cx = std::clamp((x + 0.5f) / 2 - 0.5f, 0.0f, static_cast<float>(coarse.w - 1));
            float cy = std::clamp((y + 0.5f) / 2 - 0.5f, 0.0f, static_cast<float>(coarse.h - 1));
            int x0 = static_cast<int>(cx), y0 = static_cast<int>(cy);
            int x1 = std::min(x0 + 1, coarse.w - 1), y1 = std::min(y0 + 1, coarse.h - 1);
            float fx = cx - x0, fy = cy - y0;
            float* out = fine.at(x, y);
            const float *a = coarse.at(x0, y0), *b = coarse.at(x1, y0), *c = coarse.at(x0, y1), *d = coarse.at(x1, y1);
            for (int k = 0; k < fine.c; ++k)
                out[k] = (a[k] * (1 - fx) + b[k] * fx) * (1 - fy) + (c[k] * (1 - fx) + d[k] * fx) * fy;
        }
}

bool all_known(const Level& l) { return std::all_of(l.known.begin(), l.known.end(), [](unsigned char k) { return k; }); }

}  // namespace

// Rounds outwards, so a partly covered pixel belongs to the area: x 0.105 and w 0.2 on a width of
// 100 give 10 to 31. An area wholly beyond an edge comes out with no width or height.
PixelRect region_rect(double x, double y, double w, double h, int width, int height) {
    auto lo = [](double v, int size) { return std::clamp(static_cast<int>(std::floor(v * size + kEdgeSlack)), 0, size); };
    auto hi = [](double v, int size) { return std::clamp(static_cast<int>(std::ceil(v * size - kEdgeSlack)), 0, size); };
    return {lo(x, width), lo(y, height), hi(x + w, width), hi(y + h, height)};
}

void fill_regions(const MutableImageView& frame, const std::vector<PixelRect>& rects) {
    // work on the part of the frame around the areas: they plus as much again on every side
    int bx0 = frame.width, by0 = frame.height, bx1 = 0, by1 = 0, reach = 8;
    for (const PixelRect& r : rects) {
        if (r.empty()) continue;
        bx0 = std::min(bx0, r.x0), by0 = std::min(by0, r.y0), bx1 = std::max(bx1, r.x1), by1 = std::max(by1, r.y1);
        reach = std::max({reach, r.x1 - r.x0, r.y1 - r.y0});
    }
    // Without a non-empty rectangle the bounds keep their inverted start values, and the frame
    // stays untouched.
    if (bx1 <= bx0 || by1 <= by0) return;
    bx0 = std::max(0, bx0 - reach), by0 = std::max(0, by0 - reach);
    bx1 = std::min(frame.width, bx1 + reach), by1 = std::min(frame.height, by1 + reach);

    const int c = frame.channels;
    std::vector<Level> levels;
    levels.reserve(64);  // more levels than any frame halves into: references stay valid
    levels.push_back({bx1 - bx0, by1 - by0, c, {}, {}});
    Level& base = levels[0];
    base.value.resize(static_cast<std::size_t>(base.w) * base.h * c);
    base.known.assign(static_cast<std::size_t>(base.w) * base.h, 1);
    for (int y = 0; y < base.h; ++y) {
        const std::uint8_t* src = frame.row(by0 + y) + static_cast<std::size_t>(bx0) * c;
        float* dst = base.at(0, y);
        for (int i = 0; i < base.w * c; ++i) dst[i] = src[i];
    }
    for (const PixelRect& r : rects) {
        if (r.empty()) continue;
        // Rectangles must lie inside the frame, as region_rect leaves them: the window is clipped
        // to the frame, and they are indexed relative to it.
        for (int y = r.y0; y < r.y1; ++y)
            for (int x = r.x0; x < r.x1; ++x) base.known[static_cast<std::size_t>(y - by0) * base.w + (x - bx0)] = 0;
    }
    const std::vector<unsigned char> mask = base.known;
    if (std::none_of(mask.begin(), mask.end(), [](unsigned char k) { return k; })) {
        // nothing around to rebuild from: a neutral grey
        for (auto& v : base.value) v = 128.0f;
    } else {
        // This ends with a complete level: at least one pixel is known, so a 1 × 1 level would be
        // known too.
        while (!all_known(levels.back()) && (levels.back().w > 1 || levels.back().h > 1))
            levels.push_back(shrink(levels.back()));
        // Coarsest first, because expand_into reads coarse cells without checking their flags;
        // their gaps must already be filled.
        for (std::size_t l = levels.size() - 1; l > 0; --l) expand_into(levels[l], levels[l - 1]);
        Level& fine = levels[0];
        // relax the fill towards a smooth surface that meets the known border
        for (int pass = 0; pass < kSmoothingPasses; ++pass)
            for (int y = 0; y < fine.h; ++y)
                for (int x = 0; x < fine.w; ++x) {
                    // Known pixels stay fixed and anchor the fill. Updates happen in place, so a
                    // pixel already sees this pass's values to its left and above.
                    if (mask[static_cast<std::size_t>(y) * fine.w + x]) continue;
                    float* v = fine.at(x, y);
                    const float* nb[4];
                    int n = 0;
                    if (x > 0) nb[n++] = fine.at(x - 1, y);
                    if (x + 1 < fine.w) nb[n++] = fine.at(x + 1, y);
                    if (y > 0) nb[n++] = fine.at(x, y - 1);
                    if (y + 1 < fine.h) nb[n++] = fine.at(x, y + 1);
                    for (int k = 0; k < c; ++k) {
                        float s = 0;
                        for (int i = 0; i < n; ++i) s += nb[i][k];
                        // n is at least 1 here: the window holds both a known and an unknown
                        // pixel, so each has a neighbour.
                        v[k] = s / n;
                    }
                }
    }
    for (int y = 0; y < base.h; ++y) {
        std::uint8_t* dst = frame.row(by0 + y) + static_cast<std::size_t>(bx0) * c;
        const float* src = levels[0].at(0, y);
        for (int x = 0; x < base.w; ++x) {
            if (mask[static_cast<std::size_t>(y) * base.w + x]) continue;
            for (int k = 0; k < c; ++k)
                dst[x * c + k] = static_cast<std::uint8_t>(std::clamp(std::lround(src[x * c + k]), 0L, 255L));
        }
    }
}

}  // namespace lke
