// Text removal as a function over frame buffers.

#include <gtest/gtest.h>

#include <cstdlib>

#include "media/image.h"
#include "methods/vanish.h"

using namespace lke;

namespace {

// Checks how fractional boxes become pixel rectangles, and how fill_regions replaces such
// rectangles in place. The fill tests use a smooth colour ramp, so what belongs inside a box is
// known beforehand. Width and height must be at least 2, because the ramp divides by w - 1 and h -
// 1.
Image gradient(int w, int h) {
    Image img(w, h, 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = img.row(y) + x * 3;
            p[0] = static_cast<std::uint8_t>(40 + 150 * x / (w - 1));
            p[1] = static_cast<std::uint8_t>(200 - 100 * y / (h - 1));
            p[2] = 90;
        }
    return img;
}

// Right and bottom edges are exclusive, matching the loops that paint the marks.
bool inside(const PixelRect& r, int x, int y) { return x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1; }

}  // namespace

TEST(RegionRect, FractionsCoverEveryTouchedPixel) {
    struct Row {
        double x, y, w, h;
        int width, height;
        PixelRect expect;
    };
    std::vector<Row> rows = {
        {0, 0.9, 1, 0.1, 1920, 1080, {0, 972, 1920, 1080}},
        {0.29, 0, 0.01, 1, 100, 10, {29, 0, 30, 10}},
        {0.1234, 0.5, 0.3333, 0.2501, 1000, 1000, {123, 500, 457, 751}},
        {0.5, 0.5, 0.5001, 0.5001, 10, 10, {5, 5, 10, 10}},  // four decimals may pass the edge
    };
    for (const Row& r : rows) {
        // Starts round down and ends round up: 123.4 becomes 123 and 456.7 becomes 457. In the
        // second row 0.29 * 100 lands just under 29 in floating point, yet 29 is expected, so
        // plain flooring is not enough.
        PixelRect got = region_rect(r.x, r.y, r.w, r.h, r.width, r.height);
        EXPECT_EQ(got.x0, r.expect.x0);
        EXPECT_EQ(got.y0, r.expect.y0);
        EXPECT_EQ(got.x1, r.expect.x1);
        EXPECT_EQ(got.y1, r.expect.y1);
    }
}

TEST(Vanish, FillsFromTheSurroundingsAndTouchesNothingElse) {
    Image original = gradient(160, 90);
    // "text": white marks inside two boxes
    std::vector<PixelRect> rects = {{20, 60, 140, 80}, {130, 5, 155, 20}};
    Image frame = original;
    // White goes on every second row only, so marks and background alternate inside each box.
    // White is at least 55 away from the ramp in every channel, so marks left in place would break
    // the limit of 12.
    for (const PixelRect& r : rects)
        for (int y = r.y0; y < r.y1; y += 2)
            for (int x = r.x0; x < r.x1; ++x) std::fill(frame.row(y) + x * 3, frame.row(y) + x * 3 + 3, 255);
    fill_regions(frame.mutable_view(), rects);
    int worst = 0;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x)
            for (int c = 0; c < 3; ++c) {
                int d = std::abs(frame.row(y)[x * 3 + c] - original.row(y)[x * 3 + c]);
                bool in = inside(rects[0], x, y) || inside(rects[1], x, y);
                if (!in) ASSERT_EQ(d, 0) << x << "," << y;
                else worst = std::max(worst, d);
            }
    // a smooth background comes back close to what it was
    EXPECT_LE(worst, 12);
}

TEST(Vanish, EdgeCasesDoNotBreak) {
    Image frame = gradient(32, 24), before = frame;
    fill_regions(frame.mutable_view(), {});
    EXPECT_EQ(frame.pixels, before.pixels);
    fill_regions(frame.mutable_view(), {{5, 5, 5, 9}});  // empty box
    EXPECT_EQ(frame.pixels, before.pixels);
    // With the whole frame covered there is no pixel to take colour from, and the fill falls back
    // to mid-gray.
    fill_regions(frame.mutable_view(), {{0, 0, 32, 24}});  // nothing left to fill from
    for (std::uint8_t v : frame.pixels) ASSERT_EQ(v, 128);
    // a box in the corner is filled from the side it has: within the values around it
    Image corner = gradient(32, 24);
    fill_regions(corner.mutable_view(), {{28, 20, 32, 24}});
    for (int y = 20; y < 24; ++y)
        for (int x = 28; x < 32; ++x) {
            // Red depends on x alone, so row 19 serves for every row of the box. Columns 24 and 31
            // give the limits 156 and 190.
            EXPECT_GE(corner.row(y)[x * 3], before.row(19)[24 * 3]);
            EXPECT_LE(corner.row(y)[x * 3], before.row(19)[31 * 3]);
        }
}
