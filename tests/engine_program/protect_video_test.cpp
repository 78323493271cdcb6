// Protect runs on videos: frames, sound and text removal, streamed through ffmpeg.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "engine_process.h"
#include "media/picture_files.h"
#include "media_fixtures.h"
#include "support/temp_dir.h"
#include "platform/json.h"

using namespace engine_test;

namespace {

// Runs the engine on short clips and judges it by its done event, the files it writes and the
// pixels decoded from them. A test makes its clip and an out folder first, then passes the result
// of protect through done_of before it looks at the output. Decoded frames are flat RGB bytes,
// with channel c of pixel x, y at (y * W + x) * 3 + c, so W and H must match the real size of a
// clip that is decoded.
constexpr int W = 64, H = 48;

// The bytes are promoted to int before the subtraction, so 3 - 250 gives -247 and counts as 247
// instead of wrapping. b must be at least as long as a; two empty frames give 0.
int largest_change(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    int m = 0;
    for (std::size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(a[i] - b[i]));
    return m;
}

// Uses EXPECT because gtest's fatal ASSERT macros need a function that returns void. After a
// failed run the caller therefore carries on with a null Json and needs an ASSERT of its own to
// stop.
Json done_of(const Finished& f) {
    EXPECT_EQ(f.exit_code, 0) << f.summary();
    auto done = f.events("done");
    EXPECT_EQ(done.size(), 1u) << f.out;
    return done.empty() ? Json() : done[0];
}

}  // namespace

TEST(ProtectVideo, LosslessKeepsEveryFrameWithinTheBoundAndTheSound) {
    TempDir dir;
    struct Row {
        std::string input;
        std::vector<std::string> methods;
        bool sound;
    };
    // The last row runs no sound method: its sound must still be in the output, but without an SNR
    // figure.
    std::vector<Row> rows = {
        {"in.mp4", {"glaze", "harmony"}, true},
        {"in.mov", {"nightshade", "harmony"}, true},
        {"in.mkv", {"glaze", "nightshade"}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input);
        fs::path input = make_video(dir.path(), row.input, row.input == "in.mkv" ? ffv1_flac() : h264_aac(), 12);
        fs::path out = dir / ("out-" + row.input);
        fs::create_directory(out);
        Json done = done_of(protect({{"methods", row.methods}, {"format", "lossless"}, {"intensity", 0.04}, {"target", ""}},
                                    input, out));
        ASSERT_EQ(done["output"], "protected.mkv");
        EXPECT_TRUE(done["warnings"].empty());
        for (const char* m : {"PSNR (dB)", "SSIM", "L\u221e (/255)"}) EXPECT_TRUE(done["metrics"][m].is_number()) << m;
        EXPECT_EQ(done["metrics"].contains("SNR (dB)"), row.sound);
        EXPECT_LE(done["metrics"]["L\u221e (/255)"].get<int>(), 10);

        Json probe = ffprobe(out / "protected.mkv");
        const Json* video = stream_of(probe, "video");
        ASSERT_TRUE(video);
        EXPECT_EQ((*video)["codec_name"], "ffv1");
        const Json* audio = stream_of(probe, "audio");
        ASSERT_TRUE(audio) << "the sound is kept, protected or not";
        if (row.sound) {
            EXPECT_EQ((*audio)["codec_name"], "flac");
        }

        // Both sides are decoded files, so what H.264 lost when the input was made does not count
        // as a change.
        auto before = decode_frames(input, W, H), after = decode_frames(out / "protected.mkv", W, H);
        ASSERT_EQ(after.size(), before.size());
        int peak = 0;
        for (std::size_t i = 0; i < before.size(); ++i) peak = std::max(peak, largest_change(before[i], after[i]));
        // Without this lower limit an unchanged copy of the clip would pass.
        EXPECT_GT(peak, 0);
        EXPECT_LE(peak, 10);  // floor(0.04 * 255)

        auto thumb = lke::load_picture(out / "thumb.jpg", lke::Container::Jpeg);
        ASSERT_TRUE(thumb.ok());
        EXPECT_EQ(thumb->image.width, W);
    }
}

// H.264 is lossy and can move a pixel past the intensity, so here the frames are counted but not
// compared.
TEST(ProtectVideo, OriginalFormatIsH264AndAacInMp4WithAWarning) {
    TempDir dir;
    fs::path input = make_video(dir.path(), "in.mkv", ffv1_flac(), 10);
    fs::path out = dir / "out";
    fs::create_directory(out);
    Json done = done_of(protect({{"methods", {"nightshade", "harmony"}}, {"format", "original"}, {"intensity", 0.05}, {"target", ""}},
                                input, out));
    ASSERT_EQ(done["output"], "protected.mp4");
    ASSERT_FALSE(done["warnings"].empty());
    // The whole folder listing is compared, so a leftover scratch file or a second output fails
    // too.
    EXPECT_EQ(folder_entries(out), (std::vector<std::string>{"protected.mp4", "thumb.jpg"}));
    Json probe = ffprobe(out / "protected.mp4");
    ASSERT_TRUE(stream_of(probe, "video"));
    ASSERT_TRUE(stream_of(probe, "audio"));
    EXPECT_EQ((*stream_of(probe, "video"))["codec_name"], "h264");
    EXPECT_EQ((*stream_of(probe, "audio"))["codec_name"], "aac");
    EXPECT_EQ(decode_frames(out / "protected.mp4", W, H).size(), 10u);
}

// H.264 with 4:2:0 chroma needs even sides, so 65x49 comes out as 64x48, while FFV1 can keep
// 65x49.
TEST(ProtectVideo, OddFrameSidesFitH264ByLosingTheLastRowAndColumn) {
    TempDir dir;
    fs::path input = dir / "odd.mkv";
    // The conversion to rgb24 has to come before the crop: on a format with subsampled chroma,
    // ffmpeg's crop rounds the size to whole chroma blocks and the sides would come out even.
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=66x50:r=10:d=0.5", "-vf", "format=rgb24,crop=65:49", "-c:v", "ffv1",
            "-pix_fmt", "bgr0", input.string()});
    struct Row {
        std::string format, output;
        int width, height;
    };
    for (const Row& row : {Row{"original", "protected.mp4", 64, 48}, Row{"lossless", "protected.mkv", 65, 49}}) {
        SCOPED_TRACE(row.format);
        fs::path out = dir / row.format;
        fs::create_directory(out);
        Json done = done_of(protect({{"methods", {"glaze"}}, {"format", row.format}, {"intensity", 0.05}, {"target", ""}},
                                    input, out));
        ASSERT_EQ(done["output"], row.output);
        Json probe = ffprobe(out / row.output);
        const Json* video = stream_of(probe, "video");
        ASSERT_TRUE(video);
        EXPECT_EQ((*video)["width"], row.width);
        EXPECT_EQ((*video)["height"], row.height);
        EXPECT_EQ(done["warnings"].size(), row.format == "original" ? 2u : 0u) << done["warnings"];
    }
}

TEST(ProtectVideo, TextRemovalChangesOnlyTheMarkedAreas) {
    TempDir dir;
    fs::path input = make_video(dir.path(), "in.mkv", ffv1_flac(), 8, false);
    fs::path out = dir / "out";
    fs::create_directory(out);
    // bottom quarter, middle half; and a small box at the top left
    Json regions = Json::parse("[[0.25, 0.75, 0.5, 0.25], [0, 0, 0.125, 0.125]]");
    Json done = done_of(protect({{"methods", {"vanish"}}, {"format", "lossless"}, {"intensity", 0.05}, {"target", ""},
                                 {"regions", regions}},
                                input, out));
    // The two regions in pixels, far edges excluded. A region is left, top, width and height as
    // fractions of the frame: across, 0.25 * 64 = 16 to 16 + 0.5 * 64 = 48; down, 0.75 * 48 = 36
    // to 36 + 0.25 * 48 = 48. The small box is 0.125 * 64 = 8 by 0.125 * 48 = 6.
    auto inside = [](int x, int y) {
        return (x >= 16 && x < 48 && y >= 36 && y < 48) || (x < 8 && y < 6);
    };
    auto before = decode_frames(input, W, H), after = decode_frames(out / "protected.mkv", W, H);
    ASSERT_EQ(after.size(), before.size());
    ASSERT_FALSE(before.empty());
    // Counted afresh for each frame, so one frame left untouched cannot hide behind the others.
    for (std::size_t f = 0; f < before.size(); ++f) {
        int changed_inside = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                for (int c = 0; c < 3; ++c) {
                    std::size_t i = (static_cast<std::size_t>(y) * W + x) * 3 + c;
                    if (!inside(x, y)) ASSERT_EQ(before[f][i], after[f][i]) << "frame " << f << " at " << x << "," << y;
                    else changed_inside += before[f][i] != after[f][i];
                }
        EXPECT_GT(changed_inside, 0) << "frame " << f;
    }
}

TEST(ProtectVideo, TextRemovalFillsFromTheSurroundings) {
    TempDir dir;
    // a flat grey frame with a white caption bar over the bottom rows
    fs::path input = dir / "caption.mkv";
    // The bar covers x 8 to 55 and y 38 to 43. bgr0 keeps the pixels RGB, so no chroma subsampling
    // smears white past its edge.
    ffmpeg({"-f", "lavfi", "-i", "color=c=0x406080:s=64x48:r=10:d=0.5", "-vf",
            "drawbox=x=8:y=38:w=48:h=6:color=white:t=fill", "-c:v", "ffv1", "-pix_fmt", "bgr0", input.string()});
    fs::path out = dir / "out";
    fs::create_directory(out);
    // In pixels the region is x 4 to 59 and y 36 to 44, a little larger than the bar on all sides,
    // so its border touches only background.
    done_of(protect({{"methods", {"vanish"}}, {"format", "lossless"}, {"intensity", 0.05}, {"target", ""},
                     {"regions", Json::parse("[[0.0625, 0.75, 0.875, 0.1875]]")}},
                    input, out));
    auto after = decode_frames(out / "protected.mkv", W, H);
    ASSERT_FALSE(after.empty());
    // the background as it came out of the colour conversion, away from the bar
    const std::uint8_t* ref = after[0].data() + (static_cast<std::size_t>(20) * W + 2) * 3;
    // Walks the whole region, where the caption must have given way to the background colour
    // within 2 levels. Only the first frame is looked at.
    for (int y = 36; y < 45; ++y)
        for (int x = 4; x < 60; ++x) {
            const std::uint8_t* p = after[0].data() + (static_cast<std::size_t>(y) * W + x) * 3;
            for (int c = 0; c < 3; ++c) ASSERT_NEAR(p[c], ref[c], 2) << x << "," << y;
        }
}

TEST(ProtectVideo, ScratchFilesStayInTmpdirAndAreGoneAfterwards) {
    TempDir dir;
    fs::path input = make_video(dir.path(), "in.mp4", h264_aac(), 6);
    fs::path tmp = dir / "tmp", cwd = dir / "cwd", out = dir / "out";
    for (auto& p : {tmp, cwd, out}) fs::create_directory(p);
    Finished f = protect({{"methods", {"glaze", "harmony"}}, {"format", "original"}, {"intensity", 0.05}, {"target", ""}},
                         input, out, {tmp, cwd});
    // A run that failed early could leave the folders empty as well, so success is checked first.
    done_of(f);
    EXPECT_TRUE(folder_entries(tmp).empty());
    EXPECT_TRUE(folder_entries(cwd).empty());
    EXPECT_EQ(folder_entries(out), (std::vector<std::string>{"protected.mp4", "thumb.jpg"}));
}

// harmony has nothing to work on here, yet glaze must still finish the picture: exit code 0, a
// single warning and no SNR figure.
TEST(ProtectVideo, SoundMethodOnASilentVideoIsAWarningNotAFailure) {
    TempDir dir;
    fs::path input = make_video(dir.path(), "quiet.mp4", {"-c:v", "libx264", "-pix_fmt", "yuv420p"}, 5, false);
    fs::path out = dir / "out";
    fs::create_directory(out);
    Json done = done_of(protect({{"methods", {"glaze", "harmony"}}, {"format", "lossless"}, {"intensity", 0.05}, {"target", ""}},
                                input, out));
    ASSERT_EQ(done["warnings"].size(), 1u);
    EXPECT_NE(done["warnings"][0].get<std::string>().find("no sound"), std::string::npos);
    EXPECT_FALSE(done["metrics"].contains("SNR (dB)"));
}
