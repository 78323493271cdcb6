// Protect runs on sound files.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine_process.h"
#include "media/sound_files.h"
#include "media_fixtures.h"
#include "support/temp_dir.h"

using namespace engine_test;

namespace {

double snr_db(const std::vector<float>& a, const std::vector<float>& b) {
    double s = 0, d = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) s += a[i] * a[i], d += (b[i] - a[i]) * (b[i] - a[i]);
    return 10 * std::log10(s / d);
}

}  // namespace

TEST(ProtectSound, EachKindAndFormatGivesAReadableFileOfTheSameLength) {
    TempDir dir;
    struct Row {
        fs::path input;
        std::string format, output;
        bool lossy;
    };
    fs::path wav = make_sound(dir.path(), "in.wav"), mp3 = make_sound(dir.path(), "in.mp3", {"-c:a", "libmp3lame"}),
             flac = make_sound(dir.path(), "in.flac"), ogg = make_sound(dir.path(), "in.ogg", {"-c:a", "libvorbis"});
    std::vector<Row> rows = {
        {wav, "lossless", "protected.flac", false}, {mp3, "lossless", "protected.flac", false},
        {ogg, "lossless", "protected.flac", false}, {flac, "original", "protected.flac", false},
        {wav, "original", "protected.wav", false},  {mp3, "original", "protected.mp3", true},
        {ogg, "original", "protected.ogg", true},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input.filename().string() + " " + row.format);
        fs::path out = dir / ("out" + std::to_string(++n));
        fs::create_directory(out);
        Finished f = protect({{"methods", {"harmony"}}, {"format", row.format}, {"intensity", 0.05}, {"target", ""}},
                             row.input, out);
        ASSERT_EQ(f.exit_code, 0) << f.summary();
        auto done = f.events("done");
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0]["output"], row.output);
        EXPECT_EQ(folder_entries(out), std::vector<std::string>{row.output}) << "no thumbnail for sound";
        EXPECT_EQ(done[0]["warnings"].size(), row.lossy ? 1u : 0u) << done[0];
        ASSERT_TRUE(done[0]["metrics"]["SNR (dB)"].is_number()) << done[0];

        lke::SoundInfo before_info, after_info;
        std::vector<float> before = read_samples(row.input, &before_info), after = read_samples(out / row.output, &after_info);
        EXPECT_EQ(after_info.channels, before_info.channels);
        EXPECT_EQ(after_info.rate, before_info.rate);
        if (!row.lossy) {
            EXPECT_EQ(after.size(), before.size());
            double snr = snr_db(before, after);
            EXPECT_NEAR(done[0]["metrics"]["SNR (dB)"].get<double>(), snr, 0.05);
            // changed, but kept well under the sound itself
            EXPECT_GT(snr, 12);
            EXPECT_LT(snr, 60);
        }
    }
}

TEST(ProtectSound, HigherIntensityMeansMoreNoiseAndTheTargetSeedsIt) {
    TempDir dir;
    fs::path wav = make_sound(dir.path(), "in.wav", {}, 2.0);
    auto run = [&](const std::string& name, double eps, const std::string& target) {
        fs::path out = dir / name;
        fs::create_directory(out);
        Finished f = protect({{"methods", {"harmony"}}, {"format", "lossless"}, {"intensity", eps}, {"target", target}}, wav, out);
        EXPECT_EQ(f.exit_code, 0) << f.summary();
        return read_samples(out / "protected.flac");
    };
    std::vector<float> original = read_samples(wav);
    std::vector<float> low = run("low", 0.05, "x"), high = run("high", 0.20, "x"), again = run("again", 0.05, "x"),
                       other = run("other", 0.05, "y");
    // 0.20 against 0.05 is four times the amplitude: 12 dB more noise
    EXPECT_NEAR(snr_db(original, low) - snr_db(original, high), 12.0, 1.5);
    EXPECT_EQ(low, again);
    EXPECT_NE(low, other);
}
