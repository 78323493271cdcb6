// The figures reported in the done line.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "media/image.h"
#include "methods/seed.h"
#include "protect/metrics.h"

using namespace lke;

namespace {

// Random levels that stay clear of black and white.
Image speckled(int w, int h, int c) {
    Image img(w, h, c);
    Rng rng(9);
    for (auto& v : img.pixels) v = static_cast<std::uint8_t>(40 + rng.next() % 170);
    return img;
}

// SSIM written straight from Wang et al.'s definition, slowly and in doubles:
// the BT.601 luma, the full two-dimensional 11 × 11 Gaussian window (σ 1.5) at
// every position where it fits whole, the mean over those positions.
double ssim_by_definition(const Image& a, const Image& b) {
    auto luma = [](const Image& p, int x, int y) {
        const std::uint8_t* v = p.row(y) + static_cast<std::size_t>(x) * p.channels;
        return p.channels >= 3 ? 0.299 * v[0] + 0.587 * v[1] + 0.114 * v[2] : static_cast<double>(v[0]);
    };
    double window[11][11], total = 0;
    for (int i = 0; i < 11; ++i)
        for (int j = 0; j < 11; ++j) total += window[i][j] = std::exp(-((i - 5) * (i - 5) + (j - 5) * (j - 5)) / 4.5);
    const double c1 = 0.01 * 255 * 0.01 * 255, c2 = 0.03 * 255 * 0.03 * 255;
    double sum = 0;
    int count = 0;
    for (int cy = 5; cy < a.height - 5; ++cy)
        for (int cx = 5; cx < a.width - 5; ++cx) {
            double mx = 0, my = 0;
            for (int i = 0; i < 11; ++i)
                for (int j = 0; j < 11; ++j) {
                    double w = window[i][j] / total;
                    mx += w * luma(a, cx + j - 5, cy + i - 5);
                    my += w * luma(b, cx + j - 5, cy + i - 5);
                }
            double vx = 0, vy = 0, cov = 0;
            for (int i = 0; i < 11; ++i)
                for (int j = 0; j < 11; ++j) {
                    double w = window[i][j] / total;
                    double dx = luma(a, cx + j - 5, cy + i - 5) - mx, dy = luma(b, cx + j - 5, cy + i - 5) - my;
                    vx += w * dx * dx, vy += w * dy * dy, cov += w * dx * dy;
                }
            sum += (2 * mx * my + c1) * (2 * cov + c2) / ((mx * mx + my * my + c1) * (vx + vy + c2));
            ++count;
        }
    return sum / count;
}

// A picture with smooth parts and edges: SSIM's window sees both.
Image scene(int w, int h, int c) {
    Image img(w, h, c);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < c; ++k)
                img.row(y)[x * c + k] = static_cast<std::uint8_t>(((x / 12 + y / 9) % 2 ? 170 : 60) + x / 3 - 20 * k);
    return img;
}

Image changed(const Image& src, int amount, std::uint64_t seed) {
    Image out = src;
    Rng rng(seed);
    for (auto& v : out.pixels)
        v = static_cast<std::uint8_t>(std::clamp(static_cast<int>(v) + static_cast<int>(rng.next() % (2 * amount + 1)) - amount, 0, 255));
    return out;
}

}  // namespace

TEST(PictureMetrics, SsimIsTheGaussianWindowOnLumaAsDefined) {
    struct Row {
        const char* name;
        Image a, b;
    };
    Image rgb = scene(96, 72, 3), grey = scene(80, 64, 1), busy = speckled(64, 48, 3);
    // wider and taller than the pieces the picture is measured in, side by side and stacked
    Image large = scene(1100, 300, 3);
    Image shifted = rgb;
    for (auto& v : shifted.pixels) v = static_cast<std::uint8_t>(std::min(255, v + 12));
    std::vector<Row> rows = {
        {"faint noise", rgb, changed(rgb, 3, 1)},
        {"strong noise", rgb, changed(rgb, 40, 2)},
        {"brighter", rgb, shifted},
        {"grey", grey, changed(grey, 10, 3)},
        {"noise on noise", busy, changed(busy, 20, 4)},
        {"large, in pieces", large, changed(large, 25, 5)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const double expected = ssim_by_definition(row.a, row.b);
        const double measured = compare_pictures(row.a.view(), row.b.view()).ssim;
        // floats against doubles: a piece left out or counted twice would show
        EXPECT_NEAR(measured, expected, 1e-6);
        EXPECT_LT(expected, 0.999);
        // the pieces' sums are added in a fixed order: the same pictures give the same figure to the last bit
        EXPECT_EQ(compare_pictures(row.a.view(), row.b.view()).ssim, measured);
    }
}

TEST(PictureMetrics, IdenticalPicturesHaveNoPsnrFullSsimAndNoChange) {
    Image a = speckled(50, 40, 3);
    PictureComparison c = compare_pictures(a.view(), a.view());
    EXPECT_FALSE(c.psnr.has_value());
    EXPECT_DOUBLE_EQ(c.ssim, 1.0);
    EXPECT_EQ(c.linf, 0);
    nlohmann::json j = picture_metrics(c);
    EXPECT_TRUE(j["PSNR (dB)"].is_null());
    EXPECT_EQ(j["SSIM"], 1.0);
    EXPECT_EQ(j["L\u221e (/255)"], 0);
}

TEST(PictureMetrics, KnownChangeGivesKnownFigures) {
    Image a = speckled(64, 48, 3), b = a;
    for (auto& v : b.pixels) v = static_cast<std::uint8_t>(v + 2);
    PictureComparison c = compare_pictures(a.view(), b.view());
    ASSERT_TRUE(c.psnr.has_value());
    EXPECT_NEAR(*c.psnr, 10 * std::log10(255.0 * 255.0 / 4), 1e-9);
    EXPECT_EQ(c.linf, 2);
    EXPECT_GT(c.ssim, 0.99);
    EXPECT_LT(c.ssim, 1.0);
}

TEST(PictureMetrics, AVeryWideRowOfLargeChangesIsSummedWhole) {
    // 12,000 pixels of black against white: one row's squares pass 2^31
    Image a(12000, 2, 3), b(12000, 2, 3);
    std::fill(b.pixels.begin(), b.pixels.end(), std::uint8_t{255});
    PictureComparison c = compare_pictures(a.view(), b.view());
    ASSERT_TRUE(c.psnr.has_value());
    EXPECT_NEAR(*c.psnr, 0.0, 1e-9);
    EXPECT_EQ(c.linf, 255);
}

TEST(PictureMetrics, AlphaIsNotMeasuredAndTinyPicturesWork) {
    Image a = speckled(5, 3, 4), b = a;
    for (std::size_t i = 3; i < b.pixels.size(); i += 4) b.pixels[i] ^= 0xFF;
    PictureComparison c = compare_pictures(a.view(), b.view());
    EXPECT_EQ(c.linf, 0);
    b.pixels[0] = static_cast<std::uint8_t>(b.pixels[0] + 7);
    c = compare_pictures(a.view(), b.view());
    EXPECT_EQ(c.linf, 7);
    EXPECT_LT(c.ssim, 1.0);
}

TEST(FrameMetrics, AveragesFramesAndKeepsTheLargestChange) {
    FrameMetrics m;
    m.add({30.0, 0.9, 5});
    m.add({40.0, 0.7, 9});
    m.add({std::nullopt, 1.0, 0});  // an unchanged frame has no PSNR to average
    nlohmann::json j = m.json();
    EXPECT_DOUBLE_EQ(j["PSNR (dB)"].get<double>(), 35.0);
    EXPECT_DOUBLE_EQ(j["SSIM"].get<double>(), 0.8667);
    EXPECT_EQ(j["L\u221e (/255)"], 9);
}

TEST(SnrMeter, SignalOverNoise) {
    std::vector<float> a = {0.5f, -0.5f, 0.5f, -0.5f}, b = {0.55f, -0.5f, 0.45f, -0.5f};
    SnrMeter m;
    m.add(a.data(), b.data(), a.size());
    EXPECT_NEAR(*m.snr_db(), 10 * std::log10(1.0 / 0.005), 1e-4);
    SnrMeter same;
    same.add(a.data(), a.data(), a.size());
    EXPECT_FALSE(same.snr_db().has_value());
}
