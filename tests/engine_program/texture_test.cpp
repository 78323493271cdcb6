// The picture methods as functions over pixel buffers.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <numbers>

#include "media/image.h"
#include "methods/budget.h"
#include "methods/fft.h"
#include "methods/seed.h"
#include "methods/texture.h"
#include "protect/metrics.h"

using namespace lke;

namespace {

// Builds pictures in memory, flat or filled with seeded noise, textures them and measures how far
// the bytes moved. Most checks go through protect, which builds a texture and applies it into a
// fresh picture, and then compare source and result with largest_change. The band test instead
// takes the 2D Fourier transform of the difference. The noise comes from a fixed seed, so the
// expected numbers repeat from run to run.
Image flat(int w, int h, int c, std::uint8_t v) {
    Image img(w, h, c);
    std::fill(img.pixels.begin(), img.pixels.end(), v);
    return img;
}

// Every channel gets noise, alpha included, and the default seed gives the same picture for the
// same size on each call.
Image noisy(int w, int h, int c, std::uint64_t seed = 3) {
    Image img(w, h, c);
    Rng rng(seed);
    for (auto& v : img.pixels) v = static_cast<std::uint8_t>(rng.next() & 255);
    return img;
}

// The result goes to a second picture of the same shape, so the source stays untouched for the
// comparison that follows.
Image protect(const Image& src, std::vector<TextureLayer> layers, const std::string& target = "") {
    Image dst(src.width, src.height, src.channels);
    Texture::build(layers, target).apply(src.view(), dst.mutable_view());
    return dst;
}

// Both pictures must have the same size and channel count, since the index runs over the first
// one's bytes. Bytes widen to int before the subtraction, so a drop from 10 to 3 gives 7 and does
// not wrap.
int largest_change(const Image& a, const Image& b) {
    int m = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) m = std::max(m, std::abs(a.pixels[i] - b.pixels[i]));
    return m;
}

// Share of the change's energy (channel 0) whose period lies in [lo, hi] pixels.
double energy_in_band(const Image& a, const Image& b, double lo, double hi) {
    const int n = a.width;  // square, a power of two
    std::vector<std::complex<double>> grid(static_cast<std::size_t>(n) * n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            std::size_t i = (static_cast<std::size_t>(y) * n + x) * a.channels;
            // The difference is transformed, not the picture, so the picture's own detail adds
            // nothing to the bands.
            grid[static_cast<std::size_t>(y) * n + x] = static_cast<double>(b.pixels[i]) - a.pixels[i];
        }
    Fft fft(n);
    // A 2D transform is one pass along the rows and one along the columns. Columns are not
    // contiguous in the grid, so each is copied out, transformed and copied back.
    for (int y = 0; y < n; ++y) fft.forward(grid.data() + static_cast<std::size_t>(y) * n);
    std::vector<std::complex<double>> column(n);
    for (int x = 0; x < n; ++x) {
        for (int y = 0; y < n; ++y) column[y] = grid[static_cast<std::size_t>(y) * n + x];
        fft.forward(column.data());
        for (int y = 0; y < n; ++y) grid[static_cast<std::size_t>(y) * n + x] = column[y];
    }
    double in = 0, total = 0;
    for (int ky = 0; ky < n; ++ky)
        for (int kx = 0; kx < n; ++kx) {
            // The constant term is the mean shift and has no period; it is left out of the total
            // as well as the band.
            if (kx == 0 && ky == 0) continue;
            // Bins above n / 2 stand for negative frequencies. With n = 512, kx = 500 means -12,
            // which alone gives a period of 512 / 12, about 42.7 pixels.
            double fx = kx <= n / 2 ? kx : kx - n, fy = ky <= n / 2 ? ky : ky - n;
            double period = n / std::hypot(fx, fy);
            double e = std::norm(grid[static_cast<std::size_t>(ky) * n + kx]);
            total += e;
            if (period >= lo && period <= hi) in += e;
        }
    // The two pictures must differ: with no change at all this is 0 / 0, a NaN that passes no
    // greater-than check.
    return in / total;
}

}  // namespace

TEST(Texture, NoValueMovesFurtherThanFloorOfEpsTimes255) {
    // a whole tile of busy picture: the pattern's peak is inside it
    Image src = noisy(Texture::kTile, Texture::kTile, 3);
    for (double eps : {0.01, 0.03, 0.05, 0.12, 0.20}) {
        SCOPED_TRACE(eps);
        for (Signature s : {Signature::Glaze, Signature::Nightshade}) {
            Image out = protect(src, {{s, eps}});
            // busy pictures take the whole budget: the bound is reached, never passed
            EXPECT_EQ(largest_change(src, out), static_cast<int>(std::floor(eps * 255 + 1e-9)));
        }
    }
}

TEST(Texture, ValuesAtTheEdgesOfTheRangeStayInRange) {
    for (std::uint8_t v : {0, 255}) {
        Image src = flat(64, 64, 3, v);
        Image out = protect(src, {{Signature::Glaze, 0.2}});
        EXPECT_GT(largest_change(src, out), 0) << "one direction of the texture still shows";
    }
}

TEST(Texture, FlatAreasTakeAQuarterOfTheBudget) {
    const double eps = 0.2;
    Image flat_src = flat(512, 512, 3, 120), busy_src = noisy(512, 512, 3);
    int flat_change = largest_change(flat_src, protect(flat_src, {{Signature::Glaze, eps}}));
    int busy_change = largest_change(busy_src, protect(busy_src, {{Signature::Glaze, eps}}));
    EXPECT_EQ(busy_change, 51);
    // A quarter of 51 is 12.75, rounded to 13. The lower bound of 10 below keeps a texture that
    // vanishes on flat areas from passing.
    EXPECT_LE(flat_change, static_cast<int>(std::lround(0.25 * eps * 255)));
    EXPECT_GE(flat_change, 10);
    EXPECT_FLOAT_EQ(budget_for_activity(0), kFlatShare);
    EXPECT_FLOAT_EQ(budget_for_activity(1000), 1.0f);
}

TEST(Texture, BudgetFollowsThePictureAcrossOneImage) {
    // left half flat, right half busy: the change on the left is the smaller
    Image src = noisy(256, 128, 3);
    // Rows are counted in bytes, so 128 pixels of three channels are 384 values.
    for (int y = 0; y < src.height; ++y) std::fill(src.row(y), src.row(y) + 128 * 3, 90);
    Image out = protect(src, {{Signature::Nightshade, 0.2}});
    int left = 0, right = 0;
    for (int y = 0; y < src.height; ++y)
        for (int x = 0; x < src.width * 3; ++x) {
            // Only columns below 100 count as left, which keeps 28 flat columns between the
            // measured part and the busy half. Those columns fall into the right-hand maximum,
            // where the busy pixels' larger change outweighs them.
            int d = std::abs(out.row(y)[x] - src.row(y)[x]);
            (x < 100 * 3 ? left : right) = std::max(x < 100 * 3 ? left : right, d);
        }
    EXPECT_LE(left, 13);
    EXPECT_GE(right, 45);
    EXPECT_LE(right, 51);
}

TEST(Texture, EachSignatureLivesInItsOwnBandOfPeriods) {
    Image src = flat(512, 512, 3, 128);
    // The two bands meet at a period of 12 pixels. Alone, a signature must put over 85 percent of
    // its energy into its own band; combined, each band still needs over a quarter.
    EXPECT_GT(energy_in_band(src, protect(src, {{Signature::Glaze, 0.2}}), 4, 12), 0.85);
    EXPECT_GT(energy_in_band(src, protect(src, {{Signature::Nightshade, 0.2}}), 12, 33), 0.85);
    // together: both signatures are there, under one budget
    Image both = protect(src, {{Signature::Glaze, 0.2}, {Signature::Nightshade, 0.2}});
    EXPECT_GT(energy_in_band(src, both, 4, 12), 0.25);
    EXPECT_GT(energy_in_band(src, both, 12, 33), 0.25);
}

TEST(Texture, TogetherTheChangeStaysWithinTheLargerEps) {
    Image src = noisy(200, 200, 3);
    Image out = protect(src, {{Signature::Glaze, 0.05}, {Signature::Nightshade, 0.12}});
    // The larger eps allows 30 steps (30.6 cut down). Budgets that added up could reach 12 + 30 =
    // 42 and would fail here.
    EXPECT_LE(largest_change(src, out), static_cast<int>(0.12 * 255));
    Texture t = Texture::build({{Signature::Glaze, 0.05}, {Signature::Nightshade, 0.12}}, "");
    EXPECT_DOUBLE_EQ(t.eps(), 0.12);
    EXPECT_EQ(t.max_step(), 30);
}

TEST(Texture, NightshadeIsSofterThanGlazeAtTheSameEps) {
    Image src = noisy(256, 256, 3);
    // Squeezes the noise into 64 to 191. A step of at most 25 then stays within 39 to 216, so
    // clipping at 0 or 255 cannot blur the comparison of the two signatures.
    for (auto& v : src.pixels) v = static_cast<std::uint8_t>(64 + v / 2);
    double glaze = compare_pictures(src.view(), protect(src, {{Signature::Glaze, 0.1}}).view()).ssim;
    double nightshade = compare_pictures(src.view(), protect(src, {{Signature::Nightshade, 0.1}}).view()).ssim;
    EXPECT_GT(nightshade, glaze);
}

TEST(Texture, TheTargetSeedsThePattern) {
    Image src = noisy(128, 96, 3);
    Image a = protect(src, {{Signature::Glaze, 0.1}}, "cubist"), b = protect(src, {{Signature::Glaze, 0.1}}, "cubist");
    Image c = protect(src, {{Signature::Glaze, 0.1}}, "cubism");
    // Same target but another signature: the target alone does not fix the pattern.
    Image d = protect(src, {{Signature::Nightshade, 0.1}}, "cubist");
    EXPECT_EQ(a.pixels, b.pixels);
    EXPECT_NE(a.pixels, c.pixels);
    EXPECT_NE(a.pixels, d.pixels);
}

TEST(Texture, AlphaIsCopiedAndGrayPicturesWork) {
    Image rgba = noisy(64, 48, 4), gray_alpha = noisy(33, 17, 2), gray = noisy(512, 512, 1);
    for (Image* src : {&rgba, &gray_alpha}) {
        Image out = protect(*src, {{Signature::Glaze, 0.2}});
        // Starts at the last channel and steps by whole pixels, so it visits alpha only: bytes 3,
        // 7, 11 for four channels and 1, 3, 5 for two.
        for (std::size_t i = src->channels - 1; i < src->pixels.size(); i += src->channels)
            ASSERT_EQ(out.pixels[i], src->pixels[i]);
        EXPECT_GT(largest_change(*src, out), 0);
    }
    int gray_change = largest_change(gray, protect(gray, {{Signature::Nightshade, 0.2}}));
    EXPECT_GE(gray_change, 45);
    EXPECT_LE(gray_change, 51);
}

TEST(Texture, TinyPicturesAreFine) {
    for (auto [w, h] : {std::pair{1, 1}, std::pair{1, 40}, std::pair{40, 1}, std::pair{3, 2}}) {
        Image src = noisy(w, h, 3);
        Image out = protect(src, {{Signature::Glaze, 0.05}});
        // 12 is 0.05 * 255 = 12.75 cut down. There is no lower bound, since a picture of a few
        // pixels need not meet a strong part of the pattern.
        EXPECT_LE(largest_change(src, out), 12);
    }
}

TEST(PatternSeed, DependsOnSaltAndTargetOnly) {
    EXPECT_EQ(pattern_seed("glaze", "x"), pattern_seed("glaze", "x"));
    EXPECT_NE(pattern_seed("glaze", "x"), pattern_seed("glaze", "y"));
    EXPECT_NE(pattern_seed("glaze", "x"), pattern_seed("nightshade", "x"));
    // Both pairs join to "abc", so the seed has to depend on where the salt ends and the target
    // begins.
    EXPECT_NE(pattern_seed("ab", "c"), pattern_seed("a", "bc"));
}
