// The sound of a protected video: every track the output carries is
// protected like the first.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>

#include "engine_process.h"
#include "media_fixtures.h"
#include "support/temp_dir.h"
#include "platform/json.h"

using namespace engine_test;

namespace {

// One sound track of a file as mono floats at 48 kHz.
std::vector<float> track_samples(const fs::path& file, int track) {
    Finished f = run_program({"ffmpeg", "-nostdin", "-loglevel", "error", "-i", file.string(), "-map",
                              "0:a:" + std::to_string(track), "-ac", "1", "-ar", "48000", "-f", "f32le", "pipe:1"});
    EXPECT_EQ(f.exit_code, 0) << f.err;
    std::vector<float> samples(f.out.size() / sizeof(float));
    std::memcpy(samples.data(), f.out.data(), samples.size() * sizeof(float));
    return samples;
}

double largest_difference(const std::vector<float>& a, const std::vector<float>& b) {
    double m = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) m = std::max(m, std::abs(double(a[i]) - b[i]));
    return m;
}

// A video of 4 s with sound (track 2), whose sound alone is damaged by change(block, file bytes).
fs::path with_sound_changed(const fs::path& whole, const std::string& name,
                            const std::function<void(const MatroskaBlock&, std::string&)>& change) {
    std::string bytes = read_all(whole), changed = bytes;
    matroska_blocks(bytes, [&](const MatroskaBlock& block) {
        if (block.track == 2) change(block, changed);
    });
    EXPECT_NE(changed, bytes);
    fs::path p = whole.parent_path() / name;
    std::ofstream(p, std::ios::binary) << changed;
    return p;
}

}  // namespace

TEST(VideoSound, ADamagedOrCutSoundTrackIsRefusedAndLeavesNothing) {
    TempDir dir;
    fs::path whole = dir / "whole.mkv";
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=4", "-f", "lavfi", "-i", "sine=d=4", "-map", "0:v", "-map",
            "1:a", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", whole.string()});
    std::mt19937 random(7);
    // random bytes over every third sound block of the middle seconds
    int nth = 0;
    fs::path scrambled = with_sound_changed(whole, "scrambled.mkv", [&](const MatroskaBlock& block, std::string& b) {
        if (block.ms < 1000 || block.ms >= 3000 || nth++ % 3) return;
        for (std::size_t i = 0; i < block.data_size; ++i) b[block.data_at + i] = static_cast<char>(random() & 0xFF);
    });
    // every sound block from 2 s on made a void element of the same size, the container's duration left as it was
    fs::path cut = with_sound_changed(whole, "cut.mkv", [&](const MatroskaBlock& block, std::string& b) {
        if (block.ms >= 2000) b[block.id_at] = static_cast<char>(0xEC);
    });
    for (const fs::path& input : {scrambled, cut}) {
        SCOPED_TRACE(input.filename().string());
        // the picture itself is whole
        Finished picture = run_program({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-i",
                                        input.string(), "-map", "0:v", "-f", "null", "-"});
        EXPECT_EQ(picture.err, "");
        for (const char* format : {"original", "lossless"}) {
            SCOPED_TRACE(format);
            fs::path out = dir / (input.stem().string() + "-" + format);
            fs::create_directory(out);
            Finished f = protect({{"methods", {"harmony", "glaze"}}, {"format", format}, {"intensity", 0.05}, {"target", ""}},
                                 input, out);
            EXPECT_NE(f.exit_code, 0) << f.summary();
            auto errors = f.events("error");
            ASSERT_EQ(errors.size(), 1u) << f.out;
            EXPECT_EQ(errors[0].value("error", "").rfind("The sound is damaged or incomplete (", 0), 0u) << errors[0];
            EXPECT_TRUE(folder_entries(out).empty());
        }
    }
}

TEST(VideoSound, EveryTrackIsProtectedLikeTheFirst) {
    TempDir dir;
    // two tracks of different rates and channels, in a form MKV copies as it is
    fs::path input = dir / "two.mkv";
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x48:r=10:d=1", "-f", "lavfi", "-i", "sine=f=330:d=1:r=48000", "-f",
            "lavfi", "-i", "sine=f=550:d=1:r=44100", "-map", "0:v", "-map", "1:a", "-map", "2:a", "-ac:a:1", "2",
            "-c:v", "ffv1", "-c:a", "aac", "-metadata:s:a:1", "title=Commentary", input.string()});
    struct Row {
        std::string format, output, codec;
    };
    for (const Row& row : {Row{"lossless", "protected.mkv", "flac"}, Row{"original", "protected.mp4", "aac"}}) {
        SCOPED_TRACE(row.format);
        fs::path out = dir / row.format;
        Json done = protect_done({{"methods", {"harmony"}}, {"format", row.format}, {"intensity", 0.05}, {"target", ""}},
                                 input, out);
        EXPECT_FALSE(has_warning(done, "could not protect")) << done["warnings"];
        EXPECT_TRUE(done["metrics"]["SNR (dB)"].is_number());
        const fs::path written = out / row.output;
        Json probe = ffprobe(written);
        for (int track = 0; track < 2; ++track) {
            SCOPED_TRACE(track);
            const Json* sound = stream_of(probe, "audio", track);
            ASSERT_TRUE(sound);
            EXPECT_EQ((*sound)["codec_name"], row.codec);
            // protected: the sound differs from the source's beyond the codec's own rounding
            auto before = track_samples(input, track), after = track_samples(written, track);
            ASSERT_NEAR(static_cast<double>(after.size()), static_cast<double>(before.size()), 4800);
            EXPECT_GT(largest_difference(before, after), 1e-3);
        }
        if (row.format == "lossless") {
            EXPECT_EQ(lower_tags((*stream_of(probe, "audio", 1))["tags"])["title"], "Commentary");
        }
    }
}
