// The figures reported in the done line.

#include <gtest/gtest.h>

#include <cmath>

#include "media/image.h"
#include "methods/seed.h"
#include "protect/metrics.h"

using namespace lke;

namespace {

Image noisy(int w, int h, int c) {
    Image img(w, h, c);
    Rng rng(9);
    for (auto& v : img.pixels) v = static_cast<std::uint8_t>(40 + rng.next() % 170);
    return img;
}

}  // namespace

TEST(PictureMetrics, IdenticalPicturesHaveNoPsnrFullSsimAndNoChange) {
    Image a = noisy(50, 40, 3);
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
    Image a = noisy(64, 48, 3), b = a;
    for (auto& v : b.pixels) v = static_cast<std::uint8_t>(v + 2);
    PictureComparison c = compare_pictures(a.view(), b.view());
    ASSERT_TRUE(c.psnr.has_value());
    EXPECT_NEAR(*c.psnr, 10 * std::log10(255.0 * 255.0 / 4), 1e-9);
    EXPECT_EQ(c.linf, 2);
    EXPECT_GT(c.ssim, 0.99);
    EXPECT_LT(c.ssim, 1.0);
}

TEST(PictureMetrics, AlphaIsNotMeasuredAndTinyPicturesWork) {
    Image a = noisy(5, 3, 4), b = a;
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
