// Protect runs on sound files.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine_process.h"
#include "media/sound_files.h"
#include "media_fixtures.h"
#include "support/temp_dir.h"

using namespace engine_test;

namespace {

// Signal-to-noise ratio in decibels, used below to measure how far a protected copy is from its
// source: the energy of a over the energy of the difference. Only the length both share is
// compared. For equal, non-silent inputs the difference is zero and the result infinite.
double snr_db(const std::vector<float>& a, const std::vector<float>& b) {
    double s = 0, d = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) s += a[i] * a[i], d += (b[i] - a[i]) * (b[i] - a[i]);
    return 10 * std::log10(s / d);
}

}  // namespace

// "lossless" gives FLAC whatever the input was, while "original" keeps the input's kind. Each
// result is read back and compared with its source.
TEST(ProtectSound, EachKindAndFormatGivesAReadableFileOfTheSameLength) {
    TempDir dir;
    struct Row {
        fs::path input;
        std::string format, output;
        // Describes the written file, not the input: an MP3 turned into FLAC counts as not lossy.
        // A lossy result must bring one warning and is spared the sample comparison.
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
        // Asserted because the value is read as a number further down.
        ASSERT_TRUE(done[0]["metrics"]["SNR (dB)"].is_number()) << done[0];

        lke::SoundInfo before_info, after_info;
        std::vector<float> before = read_samples(row.input, &before_info), after = read_samples(out / row.output, &after_info);
        EXPECT_EQ(after_info.channels, before_info.channels);
        EXPECT_EQ(after_info.rate, before_info.rate);
        // A lossy encoder changes samples by itself and may pad the length, so only lossless
        // results can be held to the exact count and the reported ratio.
        if (!row.lossy) {
            EXPECT_EQ(after.size(), before.size());
            double snr = snr_db(before, after);
            EXPECT_NEAR(done[0]["metrics"]["SNR (dB)"].get<double>(), snr, 0.05);
            // changed, but kept well under the sound itself
            EXPECT_GT(snr, 12);
            // The upper limit shows that noise was really added, since an unchanged copy would
            // have an infinite ratio.
            EXPECT_LT(snr, 60);
        }
    }
}

// All runs share one source and each comparison varies one thing: low and high differ in
// intensity, low and other in target, low and again in nothing.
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
    // Equal samples, not merely a similar amount of noise: the noise has to depend on the settings
    // and the source alone.
    EXPECT_EQ(low, again);
    EXPECT_NE(low, other);
}

// Digital silence, and a square wave whose every sample stands at full scale,
// leave the noise no room: the copy comes out as the source went in, and the
// user is told that it is not protected.
TEST(ProtectSound, ASoundThatCouldNotBeChangedIsSaidToBeUnprotected) {
    TempDir dir;
    struct Row {
        std::string name, source, format, output;
        // Says whether the noise finds room in this source. The sine row is the counter-example
        // that shows the warning is not given to everything.
        bool changed;
    };
    // At 441 periods a second and 44100 samples a second, a period is 100 samples: 50 at the top
    // and 50 at the bottom.
    const std::string square = "aevalsrc='if(lt(mod(t*441,1),0.5),1,-1)':s=44100:d=1";
    const std::vector<Row> rows = {
        {"silence.wav", "anullsrc=r=44100:cl=stereo:d=1", "original", "protected.wav", false},
        {"silence.flac", "anullsrc=r=44100:cl=mono:d=1", "lossless", "protected.flac", false},
        {"square.wav", square, "original", "protected.wav", false},
        {"square-to-flac.wav", square, "lossless", "protected.flac", false},
        {"sine.wav", "sine=f=441:r=44100:d=1", "lossless", "protected.flac", true},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name + " " + row.format);
        const fs::path input = dir / row.name;
        // The codec follows the file name, and 16-bit samples are forced for both so that they can
        // be compared exactly later.
        ffmpeg({"-f", "lavfi", "-i", row.source, "-c:a", row.name.ends_with(".wav") ? "pcm_s16le" : "flac",
                "-sample_fmt", "s16", input.string()});
        // the source's 16-bit samples as ffmpeg decodes them
        auto samples = [](const fs::path& p) {
            Finished f = run_program({"ffmpeg", "-nostdin", "-loglevel", "error", "-i", p.string(), "-f", "s16le",
                                      "-c:a", "pcm_s16le", "pipe:1"});
            EXPECT_EQ(f.exit_code, 0) << f.err;
            std::vector<std::int16_t> v(f.out.size() / 2);
            // The output is raw 16-bit data, two bytes a sample, so it is copied straight into the
            // vector, which was sized to half the byte count.
            std::memcpy(v.data(), f.out.data(), v.size() * 2);
            return v;
        };
        const std::vector<std::int16_t> before = samples(input);
        // One second of mono gives 44100 samples and of stereo 88200, so the remainder must be 0.
        ASSERT_EQ(before.size() % 44100, 0u);
        if (!row.changed) {
            // the fixture: every sample is 0, or every one at full scale
            const bool silent = row.name.starts_with("silence");
            for (std::int16_t v : before)
                ASSERT_TRUE(silent ? v == 0 : v == 32767 || v == -32768) << v;
        }

        fs::path out = dir / ("out" + std::to_string(++n));
        // 0.2 is the highest intensity allowed. A copy that still comes out unchanged is then due
        // to the source and not to a weak setting.
        Json done = protect_done({{"methods", {"harmony"}}, {"format", row.format}, {"intensity", 0.2}, {"target", ""}},
                                 input, out);
        ASSERT_EQ(done["output"], row.output) << done;
        const std::vector<std::int16_t> after = samples(out / row.output);
        ASSERT_EQ(after.size(), before.size());
        // The samples, the warning and the figure must agree. An unchanged copy has no noise to
        // divide by, so its ratio must not be reported as a number.
        EXPECT_EQ(after != before, row.changed);
        EXPECT_EQ(has_warning(done, "could not be changed, so it is not protected"), !row.changed) << done;
        EXPECT_EQ(done["metrics"]["SNR (dB)"].is_number(), row.changed) << done;
    }
}
