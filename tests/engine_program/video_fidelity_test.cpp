// Videos that must come out looking and sounding as they went in: the
// pixels' shape, every frame at its own time, the colour meaning, the sound's
// channels, and figures measured on the same frames.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine_process.h"
#include "media_fixtures.h"
#include "support/temp_dir.h"
#include "platform/json.h"

using namespace engine_test;

namespace {

// The tests make small clips with ffmpeg, run the engine on them, then probe the written streams
// and, where pixels matter, decode both files to byte arrays and compare them frame by frame.
// largest_change finds the worst single byte and psnr the average error, so one catches a lone bad
// pixel and the other a general loss. Where a test checks its source, it does so before the engine
// runs, so a badly made clip is not taken for an engine failure.
int largest_change(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    int m = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) m = std::max(m, std::abs(a[i] - b[i]));
    return m;
}

// Mean squared error against the peak of 255, in decibels. Every byte off by 10 gives 10 *
// log10(65025 / 100) = 28.1 dB. Identical frames divide by zero and give infinity, which passes a
// lower bound. b must be at least as long as a.
double psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    double sq = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sq += (a[i] - b[i]) * (a[i] - b[i]);
    return 10 * std::log10(255.0 * 255.0 / (sq / a.size()));
}

}  // namespace

TEST(VideoFidelity, NonSquarePixelsKeepTheirShape) {
    TempDir dir;
    struct Row {
        std::string name;
        int w, h;
        std::string sar;
    };
    // Stored width times the ratio is the width shown: 1440 * 4/3 = 1920, and 720 * 32/27 = about
    // 853, both 16:9.
    for (const Row& row : {Row{"hdv.mp4", 1440, 1080, "4:3"}, Row{"dvd.mp4", 720, 480, "32:27"}}) {
        SCOPED_TRACE(row.name);
        fs::path input = dir / row.name;
        std::string sar = row.sar;
        // A colon separates options inside an ffmpeg filter, so setsar gets 4/3; the row keeps
        // 4:3, the form ffprobe prints.
        std::replace(sar.begin(), sar.end(), ':', '/');
        ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=" + std::to_string(row.w) + "x" + std::to_string(row.h) + ":r=10:d=0.3",
                "-vf", "setsar=" + sar, "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", input.string()});
        Json source = ffprobe(input);
        ASSERT_EQ((*stream_of(source, "video"))["sample_aspect_ratio"], row.sar);
        for (const char* format : {"original", "lossless"}) {
            SCOPED_TRACE(format);
            fs::path out = dir / (row.name + "-" + format);
            Json done = protect_done(job_settings({"glaze"}, format, 0.05), input, out);
            Json written = ffprobe(out / done["output"].get<std::string>());
            const Json* video = stream_of(written, "video");
            ASSERT_TRUE(video);
            EXPECT_EQ((*video)["sample_aspect_ratio"], row.sar);
            // The stored size is checked beside the ratio, because scaling the picture to 1920
            // square pixels would look right and still not be the same video.
            EXPECT_EQ((*video)["width"], row.w);
            EXPECT_EQ((*video)["height"], row.h);
        }
    }
}

TEST(VideoFidelity, AVariableRateVideoKeepsEveryFrameAtItsOwnTime) {
    TempDir dir;
    // every frame unlike its neighbours; frames left out here and there, so
    // each shows for a different time
    fs::path input = dir / "vfr.mp4";
    // N, the frame number, moves the phase of each wave, so no frame repeats the one before. Of 60
    // frames the select filter keeps 41; the longest gap runs from frame 19 to frame 28, 0.3 s.
    // The vfr mode keeps these gaps instead of filling them with repeated frames.
    ffmpeg({"-f", "lavfi", "-i",
            "nullsrc=s=64x48:r=30:d=2,geq=r='128+100*sin(X/6+N)':g='128+100*sin(Y/5+N*0.7)':b='128+100*sin((X+Y)/8+N*1.3)'",
            "-vf", "select='not(eq(mod(n\\,7)\\,3))*not(eq(mod(n\\,11)\\,5))*not(between(n\\,20\\,26))'",
            "-fps_mode", "vfr", "-c:v", "libx264", "-pix_fmt", "yuv420p", input.string()});
    const std::vector<double> times = frame_times(input);
    auto before = decode_frames(input, 64, 48);
    // Equal counts let index i mean the same frame in both the times and the pixels.
    ASSERT_EQ(before.size(), times.size());
    ASSERT_GT(times.size(), 30u);
    for (const char* format : {"lossless", "original"}) {
        SCOPED_TRACE(format);
        fs::path out = dir / format;
        Json done = protect_done(job_settings({"glaze"}, format, 0.04), input, out);
        fs::path written = out / done["output"].get<std::string>();
        std::vector<double> after_times = frame_times(written);
        ASSERT_EQ(after_times.size(), times.size());
        for (std::size_t i = 0; i < times.size(); ++i)
            EXPECT_NEAR(after_times[i], times[i], 0.0011) << "frame " << i;  // MKV counts milliseconds
        auto after = decode_frames(written, 64, 48);
        ASSERT_EQ(after.size(), before.size());
        // each frame is its own source frame, protected: never a neighbour
        for (std::size_t i = 0; i < before.size(); ++i) {
            // Only the lossless output has a bound on each byte, since a lossy codec adds errors
            // of its own. The 10 is 0.04 of 255, rounded down. The std::string makes this compare
            // text, not pointers.
            if (std::string(format) == "lossless") {
                EXPECT_LE(largest_change(before[i], after[i]), 10) << i;
            }
            double own = psnr(before[i], after[i]);
            EXPECT_GT(own, 28) << i;
            if (i > 0) {
                // Right times alone would not show pictures that slipped by one place, so each
                // frame must match its own source better than either neighbour.
                EXPECT_GT(own, psnr(before[i - 1], after[i])) << i;
            }
            if (i + 1 < before.size()) {
                EXPECT_GT(own, psnr(before[i + 1], after[i])) << i;
            }
        }
    }
}

TEST(VideoFidelity, ColourKeepsItsMeaningAndTheOutputSaysWhatItIs) {
    TempDir dir;
    struct Row {
        std::string name;
        int w, h;
        std::string matrix;  // what a player reads the untagged file with
        std::string space, primaries;
    };
    // The untagged files differ in size, and the tags expected in the output follow from it:
    // BT.709 for the HD picture, BT.601 for the SD one, which ffprobe calls smpte170m.
    std::vector<Row> rows = {
        {"hd.mp4", 1280, 720, "bt709", "bt709", "bt709"},
        {"sd.mp4", 640, 480, "bt601", "smpte170m", "smpte170m"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // saturated colours, turned into YUV with the matrix a player assumes, and no colour tags
        fs::path input = dir / row.name;
        // With -qp 0 x264 codes without loss, so the encoder does not blur the comparison. In
        // H.264 the value 2 means unspecified, which is how the colour tags are taken away.
        ffmpeg({"-f", "lavfi", "-i",
                "testsrc2=s=" + std::to_string(row.w) + "x" + std::to_string(row.h) + ":r=10:d=0.3", "-vf",
                "scale=out_color_matrix=" + row.matrix + ":out_range=tv,format=yuv420p", "-c:v", "libx264", "-preset",
                "ultrafast", "-qp", "0", "-bsf:v",
                "h264_metadata=colour_primaries=2:transfer_characteristics=2:matrix_coefficients=2", input.string()});
        Json source = ffprobe(input);
        const Json* tagged = stream_of(source, "video");
        ASSERT_TRUE(tagged);
        ASSERT_FALSE(tagged->contains("color_space")) << *tagged;
        // The source names no matrix, so the one it was made with is passed in; the outputs are
        // decoded further down without that help.
        auto shown = decode_frames(input, row.w, row.h, row.matrix);
        ASSERT_FALSE(shown.empty());

        // the sound method on a silent video leaves every frame as it is
        fs::path lossless = dir / (row.name + "-lossless");
        Json done = protect_done(job_settings({"harmony"}, "lossless", 0.05), input, lossless);
        auto same = decode_frames(lossless / "protected.mkv", row.w, row.h);
        ASSERT_EQ(same.size(), shown.size());
        // One level leaves room for rounding between YUV and RGB; the wrong matrix would move
        // saturated colours much further.
        EXPECT_LE(largest_change(same[0], shown[0]), 1);

        fs::path mp4 = dir / (row.name + "-mp4");
        done = protect_done(job_settings({"harmony"}, "original", 0.05), input, mp4);
        Json written = ffprobe(mp4 / "protected.mp4");
        const Json* video = stream_of(written, "video");
        ASSERT_TRUE(video);
        EXPECT_EQ((*video)["color_space"], row.space);
        EXPECT_EQ((*video)["color_primaries"], row.primaries);
        EXPECT_EQ((*video)["color_range"], "tv");
        // read as its tags say, it shows what the source showed
        auto again = decode_frames(mp4 / "protected.mp4", row.w, row.h);
        ASSERT_EQ(again.size(), shown.size());
        // 40 dB is a mean squared error of 6.5, about 2.5 levels: room for a lossy encode.
        EXPECT_GT(psnr(shown[0], again[0]), 40);
    }
}

TEST(VideoFidelity, LosslessFromMp4WithAacMeasuresTheSameFramesWithoutAStartOffset) {
    TempDir dir;
    fs::path input = make_video(dir.path(), "in.mp4", h264_aac(), 20);
    fs::path out = dir / "out";
    Json done = protect_done(job_settings({"glaze"}, "lossless", 0.05), input, out);
    fs::path written = out / "protected.mkv";
    Json probe = ffprobe(written);
    const Json* video = stream_of(probe, "video");
    ASSERT_TRUE(video);
    // Both tracks must start at 0. An AAC encoder puts a packet of 1024 samples ahead of the
    // sound, and making room for it could start a track some 20 ms late.
    EXPECT_NEAR(std::stod((*video)["start_time"].get<std::string>()), 0.0, 1e-6);
    const Json* sound = stream_of(probe, "audio");
    ASSERT_TRUE(sound);
    EXPECT_NEAR(std::stod((*sound)["start_time"].get<std::string>()), 0.0, 1e-6);

    auto before = decode_frames(input, 64, 48), after = decode_frames(written, 64, 48);
    ASSERT_EQ(after.size(), before.size());
    int linf = 0;
    // The mean is taken over each frame's decibels, not over the pooled error: frames of 40 and 30
    // dB give 35, where pooling would give about 32.6. The engine's figure is held to the same
    // sum.
    double psnr_sum = 0;
    for (std::size_t i = 0; i < before.size(); ++i) {
        linf = std::max(linf, largest_change(before[i], after[i]));
        psnr_sum += psnr(before[i], after[i]);
    }
    EXPECT_LE(linf, 12);
    EXPECT_EQ(done["metrics"]["L\u221e (/255)"], linf);
    EXPECT_NEAR(done["metrics"]["PSNR (dB)"].get<double>(), psnr_sum / before.size(), 0.05);
}

TEST(VideoFidelity, SurroundSoundGetsBitsForEveryChannel) {
    TempDir dir;
    auto make = [&](const std::string& name, std::vector<std::string> codecs) {
        fs::path p = dir / name;
        std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=10:d=2", "-f", "lavfi", "-i",
                                         "anoisesrc=d=2:c=pink:a=0.3:r=48000", "-af", "aformat=channel_layouts=5.1"};
        // ffmpeg applies output options to the next file named, so the codecs must go in before
        // the path.
        args.insert(args.end(), codecs.begin(), codecs.end());
        args.push_back(p.string());
        ffmpeg(args);
        return p;
    };
    struct Row {
        fs::path input;
        std::vector<std::string> methods;
    };
    // the protected sound, and a source sound MP4 cannot hold as it is
    std::vector<Row> rows = {{make("aac.mp4", {"-c:v", "libx264", "-c:a", "aac", "-b:a", "384k"}), {"glaze", "harmony"}},
                             {make("flac.mkv", {"-c:v", "ffv1", "-c:a", "flac"}), {"glaze"}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input.filename().string());
        fs::path out = dir / ("out-" + row.input.filename().string());
        protect_done(job_settings(row.methods, "original", 0.05), row.input, out);
        Json written = ffprobe(out / "protected.mp4");
        const Json* sound = stream_of(written, "audio");
        ASSERT_TRUE(sound);
        EXPECT_EQ((*sound)["channels"], 6);
        EXPECT_EQ((*sound)["codec_name"], "aac");
        // 192 kb/s for six channels is 32 a channel: far too few
        EXPECT_GT(std::stol((*sound)["bit_rate"].get<std::string>()), 240000);
    }
}
