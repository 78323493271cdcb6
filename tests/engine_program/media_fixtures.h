#pragma once
// Real small media files for the tests, made by ffmpeg (a producer other than
// the engine), and decoding helpers for checking the engine's output.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine_process.h"
#include "media/sound_files.h"
#include "platform/json.h"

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

// Matroska's blocks, found by walking the file's elements: where each block's
// frame data lies, whose track it is, and when it is played (milliseconds,
// ffmpeg's time scale).
struct MatroskaBlock {
    std::size_t id_at = 0, data_at = 0, data_size = 0;
    unsigned track = 0;
    long long ms = 0;
};

// A variable-length number: its length, and its value without the length mark (keep_mark: an element's ID keeps it).
inline std::pair<std::size_t, std::uint64_t> ebml_number(const std::string& b, std::size_t at, bool keep_mark) {
    const auto first = static_cast<unsigned char>(b.at(at));
    std::size_t length = 1;
    while (length <= 8 && !(first & (0x80 >> (length - 1)))) ++length;
    std::uint64_t value = keep_mark ? first : first & (0xFF >> length);
    for (std::size_t i = 1; i < length; ++i) value = value << 8 | static_cast<unsigned char>(b.at(at + i));
    return {length, value};
}

inline void matroska_blocks_in(const std::string& b, std::size_t at, std::size_t end, long long cluster_ms,
                               const std::function<void(const MatroskaBlock&)>& visit) {
    while (at < end) {
        auto [id_length, id] = ebml_number(b, at, true);
        auto [size_length, size] = ebml_number(b, at + id_length, false);
        const std::size_t data = at + id_length + size_length, next = std::min<std::size_t>(end, data + size);
        if (id == 0x18538067 || id == 0xA0) {  // the segment, a block group
            matroska_blocks_in(b, data, next, cluster_ms, visit);
        } else if (id == 0x1F43B675) {  // a cluster: its time comes first
            auto [tl, tid] = ebml_number(b, data, true);
            auto [sl, tsize] = ebml_number(b, data + tl, false);
            long long ms = 0;
            for (std::size_t i = 0; tid == 0xE7 && i < tsize; ++i) ms = ms << 8 | static_cast<unsigned char>(b[data + tl + sl + i]);
            matroska_blocks_in(b, data, next, ms, visit);
        } else if (id == 0xA3 || id == 0xA1) {  // a simple block, a block: track, time, flags, frames
            auto [track_length, track] = ebml_number(b, data, false);
            auto relative = static_cast<std::int16_t>(static_cast<unsigned char>(b[data + track_length]) << 8 |
                                                      static_cast<unsigned char>(b[data + track_length + 1]));
            const std::size_t head = track_length + 3;
            visit({at, data + head, size - head, static_cast<unsigned>(track), cluster_ms + relative});
        }
        at = next;
    }
}

// Every block of a Matroska file, in the file's order.
inline void matroska_blocks(const std::string& file, const std::function<void(const MatroskaBlock&)>& visit) {
    matroska_blocks_in(file, 0, file.size(), 0, visit);
}

inline std::vector<std::string> h264_aac() { return {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"}; }
inline std::vector<std::string> ffv1_flac() { return {"-c:v", "ffv1", "-pix_fmt", "bgr0", "-c:a", "flac"}; }

// The scaler's exact path: full rounding, chroma interpolated (its default
// path rounds short and shifts every colour).
inline const char* kExactScale = "flags=accurate_rnd+full_chroma_int+full_chroma_inp";

// YUV turned into RGB by the book, in double precision: the standard matrix
// and range, chroma between its pixels brought to each by the scaler's
// bicubic. Written here apart from the engine, so a test checks the engine's
// conversion against this one, which is off by nothing where the scaler's
// fixed-point path is sometimes off by one.
inline void exact_yuv_to_rgb(const std::string& frame, std::size_t at, int w, int h, int sx, int sy, int depth,
                             const std::string& matrix, bool full, std::uint8_t* rgb) {
    double kr = 0.2126, kb = 0.0722;
    if (matrix == "bt601") kr = 0.299, kb = 0.114;
    if (matrix == "bt2020") kr = 0.2627, kb = 0.0593;
    const double kg = 1 - kr - kb, scale = 1 << (depth - 8);
    const double y0 = full ? 0 : 16 * scale, yu = full ? (1 << depth) - 1 : 219 * scale;
    const double c0 = 128 * scale, cu = full ? (1 << depth) - 1 : 224 * scale;
    const int bytes = depth > 8 ? 2 : 1, cw = (w + (1 << sx) - 1) >> sx, ch = (h + (1 << sy) - 1) >> sy;
    auto sample = [&](std::size_t plane, int x, int y, int stride) {
        std::size_t i = at + plane + (static_cast<std::size_t>(y) * stride + x) * bytes;
        return bytes == 2 ? static_cast<double>(static_cast<std::uint8_t>(frame[i]) | static_cast<std::uint8_t>(frame[i + 1]) << 8)
                          : static_cast<double>(static_cast<std::uint8_t>(frame[i]));
    };
    // bicubic with B 0 and C 0.6, a quarter step from the nearest chroma value
    const double near[4] = {-0.028125, 0.240625, 0.871875, -0.084375};
    auto along = [&](int pos, int shift, int n, auto get) {
        if (!shift) return get(pos);
        int i = pos >> 1;
        double v = 0;
        for (int k = 0; k < 4; ++k)
            v += (pos & 1) ? near[3 - k] * get(std::clamp(i - 1 + k, 0, n - 1)) : near[k] * get(std::clamp(i - 2 + k, 0, n - 1));
        return v;
    };
    const std::size_t luma = static_cast<std::size_t>(w) * h * bytes, chroma = static_cast<std::size_t>(cw) * ch * bytes;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto at_chroma = [&](std::size_t plane) {
                return along(y, sy, ch, [&](int j) { return along(x, sx, cw, [&](int i) { return sample(plane, i, j, cw); }); });
            };
            double l = (sample(0, x, y, w) - y0) / yu, b = (at_chroma(luma) - c0) / cu, r = (at_chroma(luma + chroma) - c0) / cu;
            double R = l + 2 * (1 - kr) * r, B = l + 2 * (1 - kb) * b, G = (l - kr * R - kb * B) / kg;
            std::uint8_t* out = rgb + (static_cast<std::size_t>(y) * w + x) * 3;
            for (double v : {R, G, B}) *out++ = static_cast<std::uint8_t>(std::lround(std::clamp(v * 255, 0.0, 255.0)));
        }
}

// Every frame of a video as RGB, 3 bytes a pixel, each frame once as the file
// has it, converted exactly. matrix: how YUV is read ("" for the file's tag,
// else BT.601, as ffmpeg reads it).
inline std::vector<std::vector<std::uint8_t>> decode_frames(const fs::path& video, int w, int h,
                                                            const std::string& matrix = "") {
    Finished probe = run_program({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                  "stream=pix_fmt,width,height,color_space,color_range", "-of", "json", video.string()});
    Json s = Json::parse(probe.out, nullptr, false)["streams"][0];
    const std::string fmt = s.value("pix_fmt", ""), space = s.value("color_space", "");
    int sx = 1, sy = 1, depth = 8;
    bool planar = fmt.rfind("yuv", 0) == 0 && fmt.find('a') == std::string::npos && s.value("width", 0) == w &&
                  s.value("height", 0) == h;
    if (fmt.find("422") != std::string::npos) sy = 0;
    else if (fmt.find("444") != std::string::npos) sx = sy = 0;
    else if (fmt.find("420") == std::string::npos) planar = false;
    if (fmt.find("p10") != std::string::npos) depth = 10;
    else if (fmt.size() > 7 && fmt.find("le") != std::string::npos) planar = false;
    const std::size_t size = static_cast<std::size_t>(w) * h * 3;
    std::vector<std::vector<std::uint8_t>> frames;
    if (planar) {
        const std::string m = !matrix.empty() ? matrix : space == "bt709" ? "bt709" : space.rfind("bt2020", 0) == 0 ? "bt2020" : "bt601";
        const bool full = s.value("color_range", "") == "pc" || fmt.rfind("yuvj", 0) == 0;
        Finished f = run_program({"ffmpeg", "-nostdin", "-loglevel", "error", "-i", video.string(), "-map", "0:v:0",
                                  "-fps_mode", "passthrough", "-f", "rawvideo", "pipe:1"});
        const int cw = (w + (1 << sx) - 1) >> sx, ch = (h + (1 << sy) - 1) >> sy;
        const std::size_t raw = (static_cast<std::size_t>(w) * h + 2 * static_cast<std::size_t>(cw) * ch) * (depth > 8 ? 2 : 1);
        for (std::size_t at = 0; at + raw <= f.out.size(); at += raw) {
            frames.emplace_back(size);
            exact_yuv_to_rgb(f.out, at, w, h, sx, sy, depth, m, full, frames.back().data());
        }
        return frames;
    }
    std::string filter = "scale=w=" + std::to_string(w) + ":h=" + std::to_string(h) + ":" + kExactScale;
    if (!matrix.empty()) filter += ":in_color_matrix=" + matrix;
    Finished f = run_program({"ffmpeg", "-nostdin", "-loglevel", "error", "-i", video.string(), "-map", "0:v:0",
                              "-vf", filter, "-fps_mode", "passthrough", "-pix_fmt", "rgb24", "-f", "rawvideo",
                              "pipe:1"});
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
