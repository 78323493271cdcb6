// Sound that must come out as it went in: nothing cut off at full scale,
// tags carried, and the sound of MP4 files (M4A) treated as sound.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine_process.h"
#include "media/sound_files.h"
#include "media_fixtures.h"
#include "support/temp_dir.h"
#include "platform/json.h"

using namespace engine_test;

namespace {

// Samples of any file ffmpeg reads, as 32-bit floats, both channels interleaved.
std::vector<float> decoded(const fs::path& p) {
    // The codec and the raw format are both fixed, so the bytes on stdout are plain 32-bit floats
    // with no header. 0:a:0 takes the first sound stream alone and leaves cover art or further
    // tracks out.
    Finished f = run_program({"ffmpeg", "-nostdin", "-loglevel", "error", "-i", p.string(), "-map", "0:a:0", "-f",
                              "f32le", "-c:a", "pcm_f32le", "pipe:1"});
    std::vector<float> out(f.out.size() / sizeof(float));
    std::memcpy(out.data(), f.out.data(), out.size() * sizeof(float));
    return out;
}

// The largest distance from zero over all channels. Float samples may lie beyond 1.0, and an empty
// sound gives 0.
double peak(const std::vector<float>& v) {
    double p = 0;
    for (float x : v) p = std::max(p, static_cast<double>(std::abs(x)));
    return p;
}

// The level of b's copy of a (least squares) and the SNR of what else b holds.
std::pair<double, double> gain_and_snr(const std::vector<float>& a, const std::vector<float>& b) {
    // The gain is sum(ab) / sum(aa), and whatever differs from g * a counts as noise. With a = 1,
    // 1 and b = 0.5, 0.7: g = 1.2 / 2 = 0.6, signal 0.72, noise 0.02, ratio 36, about 15.6 dB.
    // Samples past the end of the shorter sound are left out. An exact copy gives infinity, a
    // silent a gives NaN.
    double ab = 0, aa = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) ab += a[i] * b[i], aa += a[i] * a[i];
    double g = ab / aa, s = 0, d = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        s += g * a[i] * g * a[i], d += (b[i] - g * a[i]) * (b[i] - g * a[i]);
    return {g, 10 * std::log10(s / d)};
}

// Where b's copy of a lies: the shift (b later when positive) that lines up
// a stretch from a's middle best, looked for within two codec frames.
long shift_of(const std::vector<float>& a, const std::vector<float>& b, int channels) {
    // Only the first channel is compared, hence the steps of channels. The stretch starts a third
    // of the way in, so that the shift can reach 2048 frames back, and frames / 3 + 8192 + 2048
    // must stay inside the shorter sound: it needs 15360 frames or more.
    const long frames = static_cast<long>(std::min(a.size(), b.size()) / channels), from = frames / 3, span = 8192;
    long best = 0;
    double best_sum = -1e300;
    for (long shift = -2048; shift <= 2048; ++shift) {
        double sum = 0;
        for (long i = from; i < from + span; ++i) sum += a[i * channels] * b[(i + shift) * channels];
        // Strictly greater, so among equal sums the most negative shift wins: two silent sounds
        // would give -2048, not 0.
        if (sum > best_sum) best_sum = sum, best = shift;
    }
    return best;
}

Json harmony(const std::string& format, double eps) {
    return {{"methods", {"harmony"}}, {"format", format}, {"intensity", eps}, {"target", ""}};
}

}  // namespace

TEST(SoundFidelity, AFloatSoundAboveFullScaleIsNeverCutOff) {
    TempDir dir;
    fs::path input = dir / "loud.wav";
    // ffmpeg's sine has amplitude 1/8 and amix halves both inputs, so volume=24 gives a tone of
    // 0.125 / 2 * 24 = 1.5 with noise of up to 0.05 / 2 * 24 = 0.6 on top.
    ffmpeg({"-f", "lavfi", "-i", "sine=f=440:d=2", "-f", "lavfi", "-i", "anoisesrc=a=0.05:d=2", "-filter_complex",
            "[0][1]amix=inputs=2,volume=24,aformat=channel_layouts=stereo", "-ar", "44100", "-c:a", "pcm_f32le",
            input.string()});
    const std::vector<float> original = read_samples(input);
    // Proves the fixture: with a sound inside full scale the checks below would show nothing about
    // clipping.
    ASSERT_GT(peak(original), 1.5);

    // WAV holds floats: the sound keeps its level, values beyond full scale and all
    Json done = protect_done(harmony("original", 0.01), input, dir / "wav");
    ASSERT_EQ(done["output"], "protected.wav");
    EXPECT_FALSE(has_warning(done, "full scale")) << done;
    std::vector<float> wav = read_samples(dir / "wav" / "protected.wav");
    ASSERT_EQ(wav.size(), original.size());
    auto [g_wav, snr_wav] = gain_and_snr(original, wav);
    EXPECT_NEAR(g_wav, 1.0, 0.001);
    EXPECT_GT(snr_wav, 30);
    EXPECT_NEAR(done["metrics"]["SNR (dB)"].get<double>(), snr_wav, 0.5);
    EXPECT_NEAR(peak(wav), peak(original), 0.01);

    // FLAC does not: the whole sound is turned down to fit, and the user is told by how much
    done = protect_done(harmony("lossless", 0.01), input, dir / "flac");
    ASSERT_EQ(done["output"], "protected.flac");
    EXPECT_TRUE(has_warning(done, "quieter")) << done;
    std::vector<float> flac = read_samples(dir / "flac" / "protected.flac");
    ASSERT_EQ(flac.size(), original.size());
    auto [g_flac, snr_flac] = gain_and_snr(original, flac);
    // The peak is brought to about 0.999: an original peaking at 2.0 would be scaled by 0.4995.
    EXPECT_NEAR(g_flac, 0.999 / peak(original), 0.002);
    EXPECT_GT(snr_flac, 25);
    EXPECT_LT(peak(flac), 1.0);
}

TEST(SoundFidelity, StrongNoiseOnLoudSoundStaysWithinFullScale) {
    TempDir dir;
    // a sound that swells to just under full scale
    fs::path input = dir / "swell.wav";
    // The left channel swells between about 0.1 and 0.985, the right stays at 0.98. With an
    // intensity of 0.20, noise simply added at a crest could reach 1.185.
    ffmpeg({"-f", "lavfi", "-i", "aevalsrc=0.985*sin(2*PI*220*t)*(0.55+0.45*sin(2*PI*2*t))|0.98*sin(2*PI*330*t):d=2:s=44100",
            "-c:a", "pcm_s16le", input.string()});
    const std::vector<float> original = read_samples(input);
    // The highest 16-bit sample as a float, just under 1.0.
    const float full = 32767.0f / 32768.0f;
    for (const char* format : {"original", "lossless"}) {
        SCOPED_TRACE(format);
        Json done = protect_done(harmony(format, 0.20), input, dir / format);
        std::vector<float> out = read_samples(dir / format / done["output"].get<std::string>());
        ASSERT_EQ(out.size(), original.size());
        // the noise is there, but never pushes a sample onto full scale where the sound was not
        std::size_t pushed = 0;
        // A sample counts only if the output reaches full scale and the input at the same place
        // did not. Taking the absolute value covers both signs.
        for (std::size_t i = 0; i < out.size(); ++i) pushed += std::abs(out[i]) >= full && std::abs(original[i]) < full;
        EXPECT_EQ(pushed, 0u);
        // An SNR of 40 dB or more would mean that the noise was all but held back to keep within
        // range.
        EXPECT_LT(gain_and_snr(original, out).second, 40);
    }
}

TEST(SoundFidelity, TagsComeAlongAndLocationDoesNot) {
    TempDir dir;
    const std::vector<std::string> tags = {"-metadata", "title=Night Study",  "-metadata", "artist=A. Painter",
                                           "-metadata", "album=Sketches",     "-metadata", "copyright=(c) 2024 A. Painter",
                                           "-metadata", "date=2024",          "-metadata", "genre=Ambient"};
    auto make = [&](const std::string& name, std::vector<std::string> extra) {
        std::vector<std::string> codec = tags;
        codec.insert(codec.end(), extra.begin(), extra.end());
        return make_sound(dir.path(), name, codec);
    };
    struct Row {
        fs::path input;
        std::string format;
        bool located;
    };
    // Only the FLAC carries a location; the other rows show that no location warning is raised
    // without one.
    std::vector<Row> rows = {
        {make("tagged.flac", {"-metadata", "ISRC=GBAYE0000001", "-metadata", "LOCATION=+48.85+002.35/"}), "lossless", true},
        {make("tagged.wav", {"-metadata", "ISRC=GBAYE0000001"}), "original", false},
        {make("tagged.mp3", {"-c:a", "libmp3lame", "-metadata", "ISRC=GBAYE0000001"}), "original", false},
        {make("tagged.m4a", {"-c:a", "alac", "-metadata", "ISRC=GBAYE0000001", "-movflags", "+use_metadata_tags"}),
         "lossless", false},
        {make("tagged.ogg", {"-c:a", "libvorbis", "-metadata", "ISRC=GBAYE0000001"}), "original", false},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input.filename().string());
        fs::path out = dir / ("out" + std::to_string(++n));
        Json done = protect_done(harmony(row.format, 0.05), row.input, out);
        Json probe = ffprobe(out / done["output"].get<std::string>());
        // Ogg keeps its tags on the stream, other containers on the file, so both sets are merged,
        // the stream's value winning where a key is in both.
        Json written = probe["format"].value("tags", Json::object());
        if (const Json* s = stream_of(probe, "audio"); s && s->contains("tags")) written.update((*s)["tags"]);
        // Containers differ in the letter case of tag names, so the lookups below use lower case.
        std::map<std::string, std::string> found = lower_tags(written);
        // Reading a missing tag gives an empty string and fails the comparison; location is looked
        // up with count, which does not add a key.
        EXPECT_EQ(found["title"], "Night Study");
        EXPECT_EQ(found["artist"], "A. Painter");
        EXPECT_EQ(found["copyright"], "(c) 2024 A. Painter");
        EXPECT_EQ(found["album"], "Sketches");
        EXPECT_EQ(found["isrc"], "GBAYE0000001");
        EXPECT_FALSE(found.count("location")) << written;
        EXPECT_EQ(has_warning(done, "Location data"), row.located) << done;
        EXPECT_FALSE(has_warning(done, "could not be carried")) << done;
    }
}

TEST(SoundFidelity, SoundInAnMp4ContainerIsSound) {
    TempDir dir;
    fs::path aac = make_sound(dir.path(), "song.m4a", {"-c:a", "aac"}, 2.0);
    fs::path alac = make_sound(dir.path(), "lossless.m4a", {"-c:a", "alac"}, 2.0);
    Finished probed = run_engine({"--probe", aac.string(), alac.string()});
    ASSERT_EQ(probed.lines.size(), 2u) << probed.out;
    for (const Json& r : probed.lines) {
        EXPECT_FALSE(r.contains("error")) << r;
        EXPECT_EQ(r["type"], "audio");
        EXPECT_NEAR(r["seconds"].get<double>(), 2.0, 0.05);
    }
    // lossy marks the one row that encodes to AAC again: it must bring a single warning, and its
    // samples are not compared because AAC does not give them back exactly.
    struct Row {
        fs::path input;
        std::string format, output, codec;
        bool lossy;
    };
    std::vector<Row> rows = {
        {aac, "lossless", "protected.flac", "flac", false},
        {alac, "lossless", "protected.flac", "flac", false},
        {alac, "original", "protected.m4a", "alac", false},
        {aac, "original", "protected.m4a", "aac", true},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input.filename().string() + " " + row.format);
        fs::path out = dir / ("out" + std::to_string(++n));
        Json done = protect_done(harmony(row.format, 0.05), row.input, out);
        ASSERT_EQ(done["output"], row.output);
        EXPECT_EQ(done["warnings"].size(), row.lossy ? 1u : 0u) << done;
        Json probe = ffprobe(out / row.output);
        const Json* sound = stream_of(probe, "audio");
        ASSERT_TRUE(sound);
        EXPECT_EQ((*sound)["codec_name"], row.codec);
        EXPECT_EQ((*sound)["channels"], 2);
        std::vector<float> before = decoded(row.input), after = decoded(out / row.output);
        if (!row.lossy) {
            EXPECT_EQ(after.size(), before.size());
            auto [g, snr] = gain_and_snr(before, after);
            EXPECT_NEAR(g, 1.0, 0.01);
            EXPECT_NEAR(done["metrics"]["SNR (dB)"].get<double>(), snr, 0.5);
        }
    }
}

// Lossy codecs can add samples before and after the sound. If those were kept on one side and
// dropped on the other, the sound would move against its source or change length, so both the
// alignment and the length are checked.
TEST(SoundFidelity, LossySoundStartsWhereTheSourceStartsAndLastsAsLong) {
    TempDir dir;
    // pink noise: no period for the shift to slip by
    auto make = [&](const std::string& name, std::vector<std::string> codec) {
        fs::path p = dir / name;
        // Two channels, as the calls of shift_of and the divisions by 2 below assume; the fixed
        // seed gives the same noise on each run.
        std::vector<std::string> args = {"-f", "lavfi", "-i", "anoisesrc=c=pink:a=0.3:d=2:seed=5", "-ac", "2"};
        args.insert(args.end(), codec.begin(), codec.end());
        args.push_back(p.string());
        ffmpeg(args);
        return p;
    };
    struct Row {
        fs::path input;
        std::string output, codec;
        long frame;  // the codec's frame: how far the length may stray
    };
    // Opus is decoded at 48 kHz whatever rate it was made from, so the 16 kHz row also counts in
    // frames of 960, which is 20 ms. WebM and Matroska inputs come out as .mka, the rest keep
    // their own kind of file.
    const std::vector<Row> rows = {
        {make("voice.webm", {"-ar", "48000", "-c:a", "libopus"}), "protected.mka", "opus", 960},
        {make("song.vorbis.mka", {"-ar", "44100", "-c:a", "libvorbis"}), "protected.mka", "vorbis", 2048},
        {make("song.aac.mka", {"-ar", "44100", "-c:a", "aac"}), "protected.mka", "aac", 1024},
        {make("voice.ogg", {"-ar", "48000", "-c:a", "libopus"}), "protected.ogg", "opus", 960},
        {make("phone.ogg", {"-ar", "16000", "-c:a", "libopus"}), "protected.ogg", "opus", 960},  // made from 16 kHz
        {make("song.ogg", {"-ar", "44100", "-c:a", "libvorbis"}), "protected.ogg", "vorbis", 2048},
        {make("song.mp3", {"-ar", "44100", "-c:a", "libmp3lame"}), "protected.mp3", "mp3", 1152},
        {make("song.m4a", {"-ar", "44100", "-c:a", "aac"}), "protected.m4a", "aac", 1024},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input.filename().string());
        fs::path out = dir / ("out" + std::to_string(++n));
        Json done = protect_done(harmony("original", 0.05), row.input, out);
        ASSERT_EQ(done["output"], row.output);
        const Json probe = ffprobe(out / row.output);
        const Json* sound = stream_of(probe, "audio");
        ASSERT_TRUE(sound);
        EXPECT_EQ((*sound)["codec_name"], row.codec);
        std::vector<float> before = decoded(row.input), after = decoded(out / row.output);
        EXPECT_EQ(shift_of(before, after, 2), 0);
        // The samples are interleaved stereo, so half their number is the length in sample frames.
        // The casts come before the subtraction because unsigned sizes would wrap when the output
        // is the shorter one.
        EXPECT_LE(std::abs(static_cast<long>(after.size() / 2) - static_cast<long>(before.size() / 2)), row.frame);
        // the engine's figure is the one of the samples lined up (noise a
        // little off its place would come out below 0 dB)
        const double snr = gain_and_snr(before, after).second;
        EXPECT_GT(snr, 5);
        EXPECT_NEAR(done["metrics"]["SNR (dB)"].get<double>(), snr, 0.5);
    }
}

// FLAC keeps at most 24 bits a sample: samples finer than that are rounded,
// and the user is told; a WAV keeps its own kind of sample whole.
TEST(SoundFidelity, SamplesFinerThan24BitsAreRoundedWithAWarning) {
    TempDir dir;
    struct Row {
        std::string codec, format, output;
        const char* told;  // the source's kind of sample in the warning; null for none
        int bits;          // what ffprobe reads of the written file
    };
    // The 24-bit and 16-bit rows fit FLAC and must bring no rounding warning, and the 16-bit one
    // must not be widened. The WAV row is checked by its codec name alone; its 32 is not compared.
    const std::vector<Row> rows = {
        {"pcm_f32le", "lossless", "protected.flac", "32-bit floating-point", 24},
        {"pcm_f64le", "lossless", "protected.flac", "64-bit floating-point", 24},
        {"pcm_s32le", "lossless", "protected.flac", "32-bit", 24},
        {"pcm_s24le", "lossless", "protected.flac", nullptr, 24},
        {"pcm_s16le", "lossless", "protected.flac", nullptr, 16},
        {"pcm_f32le", "original", "protected.wav", nullptr, 32},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.codec + " " + row.format);
        const fs::path input = dir / (row.codec + ".wav");
        // pcm_f32le stands in two rows, so its file is made for the first and used again for the
        // second.
        if (!fs::exists(input)) make_sound(dir.path(), input.filename().string(), {"-c:a", row.codec}, 1.0);
        fs::path out = dir / ("out" + std::to_string(++n));
        Json done = protect_done(harmony(row.format, 0.05), input, out);
        ASSERT_EQ(done["output"], row.output);
        EXPECT_EQ(has_warning(done, "rounded to 24 bits"), row.told != nullptr) << done;
        if (row.told) {
            // The word samples follows the kind directly, so a warning about floating-point
            // samples cannot pass for the plain 32-bit one.
            EXPECT_TRUE(has_warning(done, std::string("this sound's ") + row.told + " samples")) << done;
        }
        const Json probe = ffprobe(out / row.output);
        const Json* sound = stream_of(probe, "audio");
        ASSERT_TRUE(sound);
        if (row.output == "protected.wav") {
            EXPECT_EQ((*sound)["codec_name"], row.codec);
            continue;
        }
        // ffprobe writes this number as a string; a missing one reads as 0 and fails.
        EXPECT_EQ(std::stoi((*sound).value("bits_per_raw_sample", "0")), row.bits) << *sound;
        if (row.bits != 24) continue;
        // what is written holds nothing below its 24 bits
        Finished f = run_program({"ffmpeg", "-nostdin", "-loglevel", "error", "-i", (out / row.output).string(), "-f",
                                  "s32le", "-c:a", "pcm_s32le", "pipe:1"});
        // An empty output would let the loop pass without checking anything.
        ASSERT_GT(f.out.size(), 0u);
        // Little-endian 32-bit samples start with their lowest byte. A 24-bit sample 0x123456 is
        // widened to 0x12345600 and stored as 00 56 34 12, so the first byte of each four must be
        // zero.
        for (std::size_t i = 0; i < f.out.size(); i += 4) ASSERT_EQ(f.out[i], 0) << "sample " << i / 4;
    }
}
