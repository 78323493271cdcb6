// A video's picture comes out as it went in: no colour shifts on the way
// through RGB and back, the interlaced stays interlaced, and the figures are
// those an independent check measures on the two files.

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <sstream>

#include "engine_process.h"
#include "media_fixtures.h"
#include "support/temp_dir.h"
#include "platform/json.h"

using namespace engine_test;

namespace {

constexpr int W = 320, H = 240;

// The mean of each colour channel over every frame.
std::array<double, 3> channel_means(const std::vector<std::vector<std::uint8_t>>& frames) {
    std::array<double, 3> sum{};
    std::size_t n = 0;
    for (const auto& f : frames) {
        for (std::size_t i = 0; i < f.size(); ++i) sum[i % 3] += f[i];
        n += f.size() / 3;
    }
    for (double& s : sum) s /= std::max<std::size_t>(1, n);
    return sum;
}

// ffmpeg's own PSNR of the written file against the source, both decoded
// exactly to RGB (the source with the matrix a player reads it with), per
// frame, averaged over the frames as the engine reports it.
double ffmpeg_psnr(const fs::path& source, const std::string& matrix, const fs::path& written, const fs::path& stats) {
    Finished f = run_program({"ffmpeg", "-nostdin", "-loglevel", "error", "-i", source.string(), "-i", written.string(),
                              "-lavfi",
                              "[0:v]scale=" + std::string(kExactScale) + ":in_color_matrix=" + matrix +
                                  ",format=rgb24[a];[1:v]scale=" + kExactScale + ",format=rgb24[b];[a][b]psnr=stats_file=" +
                                  stats.string(),
                              "-f", "null", "-"});
    EXPECT_EQ(f.exit_code, 0) << f.err;
    std::ifstream in(stats);
    double sum = 0;
    int n = 0;
    for (std::string line; std::getline(in, line);) {
        auto at = line.find("psnr_avg:");
        if (at == std::string::npos) continue;
        sum += std::stod(line.substr(at + 9));
        ++n;
    }
    EXPECT_GT(n, 0);
    return n ? sum / n : 0;
}

}  // namespace

TEST(VideoColour, ThroughRgbAndBackEveryChannelKeepsItsLevelAndTheFiguresAgreeWithFfmpeg) {
    TempDir dir;
    struct Row {
        std::string name, pix_fmt;
        std::vector<std::string> tags;  // none: untagged, read as players read it
        std::string matrix;             // what a player reads it with
        bool measured = false;          // its figures are checked as well (the check reads every kind the same way)
    };
    const std::vector<std::string> bt709 = {"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709"};
    const std::vector<Row> rows = {
        {"420-untagged.mp4", "yuv420p", {}, "bt601", true},
        {"420-bt709.mp4", "yuv420p", bt709, "bt709"},
        {"420-10bit.mkv", "yuv420p10le", bt709, "bt709", true},
        {"422-untagged.mkv", "yuv422p", {}, "bt601"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::path input = dir / row.name;
        std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=10:d=0.3", "-c:v", "libx264",
                                         "-preset", "ultrafast", "-qp", "0", "-pix_fmt", row.pix_fmt};
        args.insert(args.end(), row.tags.begin(), row.tags.end());
        args.push_back(input.string());
        ffmpeg(args);
        const auto source = channel_means(decode_frames(input, W, H, row.matrix));
        for (const char* format : {"original", "lossless"}) {
            SCOPED_TRACE(format);
            // the sound method on a silent video: the picture only goes through RGB and back
            fs::path out = dir / (row.name + "-" + format);
            Json done = protect_done(job_settings({"harmony"}, format, 0.02), input, out);
            const fs::path written = out / done["output"].get<std::string>();
            const auto after = channel_means(decode_frames(written, W, H));
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(after[c], source[c], 0.25) << "channel " << c;

            if (!row.measured) continue;
            // with a texture, the engine's figure is ffmpeg's
            fs::path textured = dir / (row.name + "-glaze-" + format);
            done = protect_done(job_settings({"glaze"}, format, 0.02), input, textured);
            const double psnr = ffmpeg_psnr(input, row.matrix, textured / done["output"].get<std::string>(),
                                            dir / (row.name + format + ".psnr"));
            EXPECT_NEAR(done["metrics"]["PSNR (dB)"].get<double>(), psnr, 0.1);
        }
    }
}

TEST(VideoColour, AnInterlacedVideoStaysInterlacedInItsFieldOrder) {
    TempDir dir;
    struct Row {
        std::string name, size, rate, field_order;
    };
    const std::vector<Row> rows = {
        {"pal-tff.mp4", "720x576", "50", "tt"},
        {"pal-bff.mp4", "720x576", "50", "bb"},
        {"ntsc-bff.mkv", "720x480", "60000/1001", "bb"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const bool top = row.field_order == "tt";
        // motion between the fields, woven into frames and coded as fields, in the order x264 is told
        fs::path input = dir / row.name;
        ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=" + row.size + ":r=" + row.rate + ":d=0.2", "-vf",
                "tinterlace=interleave_" + std::string(top ? "top" : "bottom") + ",setfield=" + (top ? "tff" : "bff"),
                "-c:v", "libx264", "-preset", "ultrafast", "-flags", "+ildct+ilme", "-x264-params",
                top ? "tff=1" : "bff=1", "-pix_fmt", "yuv420p", "-field_order", row.field_order, input.string()});
        const Json source_probe = ffprobe(input);
        const Json* source = stream_of(source_probe, "video");
        ASSERT_TRUE(source);
        ASSERT_EQ((*source)["field_order"], row.field_order);
        for (const char* format : {"original", "lossless"}) {
            SCOPED_TRACE(format);
            fs::path out = dir / (row.name + "-" + format);
            Json done = protect_done(job_settings({"glaze"}, format, 0.02), input, out);
            const fs::path written = out / done["output"].get<std::string>();
            // the stream says it for the whole picture
            const Json probe = ffprobe(written);
            const Json* video = stream_of(probe, "video");
            ASSERT_TRUE(video);
            EXPECT_EQ((*video)["field_order"], row.field_order);
            if (std::string(format) == "original") {
                // and H.264 codes each frame as fields, the same one first
                Finished frames = run_program({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                               "frame=interlaced_frame,top_field_first", "-of", "csv=p=0",
                                               written.string()});
                std::istringstream lines(frames.out);
                int n = 0;
                for (std::string line; std::getline(lines, line);) {
                    if (line.empty()) continue;
                    EXPECT_EQ(line.substr(0, 3), top ? "1,1" : "1,0") << "frame " << n;
                    ++n;
                }
                EXPECT_EQ(static_cast<std::size_t>(n), frame_times(input).size());
            }
        }
    }
}
