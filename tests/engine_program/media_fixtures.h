#pragma once
// Real small media files for the tests, made by ffmpeg (a producer other than
// the engine), and decoding helpers for checking the engine's output.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine_process.h"
#include "media/sound_files.h"

namespace engine_test {

// Runs ffmpeg quietly; fails the test when it fails.
inline void ffmpeg(std::vector<std::string> args) {
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    Finished f = run_program(argv);
    ASSERT_EQ(f.exit_code, 0) << "ffmpeg failed: " << f.err;
}

// A picture with flat and busy parts, in the kind the extension names.
inline fs::path make_picture(const fs::path& dir, const std::string& name, int w = 160, int h = 120,
                             std::vector<std::string> encoder = {}) {
    fs::path p = dir / name;
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=s=" + std::to_string(w) + "x" + std::to_string(h),
                                     "-frames:v", "1"};
    args.insert(args.end(), encoder.begin(), encoder.end());
    args.push_back(p.string());
    ffmpeg(args);
    return p;
}

// Detail everywhere, over a whole texture tile (512 × 512): the texture can
// reach its full amount, so a bound that is too loose shows.
inline fs::path make_busy_picture(const fs::path& dir, const std::string& name, std::vector<std::string> encoder = {}) {
    fs::path p = dir / name;
    std::vector<std::string> args = {"-f", "lavfi", "-i", "color=c=0x808080:s=512x512,noise=alls=60:allf=u",
                                     "-frames:v", "1"};
    args.insert(args.end(), encoder.begin(), encoder.end());
    args.push_back(p.string());
    ffmpeg(args);
    return p;
}

// Every sample of a sound file libsndfile reads, channels interleaved.
inline std::vector<float> read_samples(const fs::path& p, lke::SoundInfo* info = nullptr) {
    auto f = lke::SoundFile::open_read(p);
    EXPECT_TRUE(f.ok()) << (f ? "" : f.error());
    if (!f) return {};
    if (info) *info = f->info();
    std::vector<float> all, block(4096 * f->info().channels);
    for (;;) {
        auto n = f->read(block.data(), 4096);
        if (!n || *n == 0) break;
        all.insert(all.end(), block.begin(), block.begin() + *n * f->info().channels);
    }
    return all;
}

inline fs::path make_sound(const fs::path& dir, const std::string& name, std::vector<std::string> encoder = {},
                           double seconds = 1.0) {
    fs::path p = dir / name;
    std::vector<std::string> args = {"-f", "lavfi", "-i", "sine=f=440:d=" + std::to_string(seconds), "-f", "lavfi", "-i",
                                     "anoisesrc=a=0.02:d=" + std::to_string(seconds), "-filter_complex",
                                     "[0][1]amix=inputs=2,aformat=channel_layouts=stereo", "-ar", "44100"};
    args.insert(args.end(), encoder.begin(), encoder.end());
    args.push_back(p.string());
    ffmpeg(args);
    return p;
}

// A short video with sound: 64×48 at 10 frames a second.
inline fs::path make_video(const fs::path& dir, const std::string& name, std::vector<std::string> encoder,
                           int frames = 10, bool sound = true) {
    fs::path p = dir / name;
    double seconds = frames / 10.0;
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=10:d=" + std::to_string(seconds)};
    if (sound) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=f=330:d=" + std::to_string(seconds)});
    args.insert(args.end(), encoder.begin(), encoder.end());
    args.push_back(p.string());
    ffmpeg(args);
    return p;
}

inline std::vector<std::string> h264_aac() { return {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"}; }
inline std::vector<std::string> ffv1_flac() { return {"-c:v", "ffv1", "-pix_fmt", "bgr0", "-c:a", "flac"}; }

// Every frame of a video as RGB, 3 bytes a pixel, each frame once as the file
// has it. matrix: how YUV is read ("" for ffmpeg's choice from the file's tags).
inline std::vector<std::vector<std::uint8_t>> decode_frames(const fs::path& video, int w, int h,
                                                            const std::string& matrix = "") {
    std::string filter = "scale=w=" + std::to_string(w) + ":h=" + std::to_string(h);
    if (!matrix.empty()) filter += ":in_color_matrix=" + matrix;
    Finished f = run_program({"ffmpeg", "-nostdin", "-loglevel", "error", "-i", video.string(), "-map", "0:v:0",
                              "-vf", filter, "-fps_mode", "passthrough", "-pix_fmt", "rgb24", "-f", "rawvideo",
                              "pipe:1"});
    std::vector<std::vector<std::uint8_t>> frames;
    const std::size_t size = static_cast<std::size_t>(w) * h * 3;
    for (std::size_t at = 0; at + size <= f.out.size(); at += size)
        frames.emplace_back(f.out.begin() + static_cast<long>(at), f.out.begin() + static_cast<long>(at + size));
    return frames;
}

// When each frame of the first video stream is shown, in seconds.
inline std::vector<double> frame_times(const fs::path& video) {
    Finished f = run_program({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                              "frame=best_effort_timestamp_time", "-of", "csv=p=0", video.string()});
    std::vector<double> times;
    std::istringstream lines(f.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) times.push_back(std::stod(line));
    return times;
}

// The first stream of a kind in ffprobe's description, or null.
inline const Json* stream_of(const Json& probe, const std::string& type, int nth = 0) {
    for (const Json& s : probe["streams"])
        if (s["codec_type"] == type && nth-- == 0) return &s;
    return nullptr;
}

// ffprobe's description of a file (streams, format and chapters).
inline Json ffprobe(const fs::path& file) {
    Finished f = run_program({"ffprobe", "-v", "error", "-show_streams", "-show_format", "-show_chapters", "-of", "json",
                              file.string()});
    return Json::parse(f.out, nullptr, false);
}

}  // namespace engine_test
