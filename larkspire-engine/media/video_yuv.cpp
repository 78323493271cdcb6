#include "media/video_yuv.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <regex>
#include <vector>

#include "util/thread_pool.h"

namespace lke {

namespace {

// The luma weights of a matrix, by the scaler's name for it.
struct Weights {
    float kr, kb;
};
Weights weights_of(const std::string& matrix) {
    if (matrix == "bt601") return {0.299f, 0.114f};
    if (matrix == "bt2020") return {0.2627f, 0.0593f};
    if (matrix == "smpte240m") return {0.212f, 0.087f};
    if (matrix == "fcc") return {0.30f, 0.11f};
    return {0.2126f, 0.0722f};
}

// Where black and the chroma's zero lie, and how far a unit reaches, at a depth.
struct Range {
    float y_zero, y_unit, c_zero, c_unit;
};
Range range_of(bool full, int depth) {
    const float scale = static_cast<float>(1 << (depth - 8));
    if (full) {
        const float top = static_cast<float>((1 << depth) - 1);
        return {0, top, 128 * scale, top};
    }
    return {16 * scale, 219 * scale, 128 * scale, 224 * scale};
}

// One picture's planes: a whole frame, or one field of it (every other row).
struct Planes {
    std::uint8_t* y;
    std::uint8_t* u;
    std::uint8_t* v;
    std::size_t y_stride, c_stride;  // bytes
    int width, height, chroma_width, chroma_height;
};

// The frame as one picture, or as its two fields.
int pictures_of(const FrameLayout& l, std::uint8_t* frame, bool interlaced, Planes out[2]) {
    const std::size_t sb = static_cast<std::size_t>(l.sample_bytes());
    const std::size_t y_stride = static_cast<std::size_t>(l.width) * sb;
    const std::size_t c_stride = static_cast<std::size_t>(l.chroma_width()) * sb;
    std::uint8_t* u = frame + y_stride * l.height;
    std::uint8_t* v = u + c_stride * l.chroma_height();
    // fields hold their own chroma only where there is a chroma row for each
    if (!interlaced || l.height < 2 || l.chroma_height() < 2) {
        out[0] = {frame, u, v, y_stride, c_stride, l.width, l.height, l.chroma_width(), l.chroma_height()};
        return 1;
    }
    for (int f = 0; f < 2; ++f)
        out[f] = {frame + y_stride * f, u + c_stride * f, v + c_stride * f, y_stride * 2, c_stride * 2, l.width,
                  (l.height + 1 - f) / 2, l.chroma_width(), (l.chroma_height() + 1 - f) / 2};
    return 2;
}

// Chroma halfway between two pixels, brought to each of them: the scaler's
// bicubic (B 0, C 0.6) at a quarter step either side, so its weights for the
// four nearest chroma values. Even pixels take them from two before to one
// after, odd ones (mirrored) from one before to two after.
constexpr float kNear[4] = {-0.028125f, 0.240625f, 0.871875f, -0.084375f};

// The value at pixel x (or row) of a line of n chroma values, 2:1 subsampled.
template <typename Get>
float upsampled(int x, int n, Get get) {
    const int i = x >> 1;
    float sum = 0;
    if (x & 1)
        for (int k = 0; k < 4; ++k) sum += kNear[3 - k] * get(std::clamp(i - 1 + k, 0, n - 1));
    else
        for (int k = 0; k < 4; ++k) sum += kNear[k] * get(std::clamp(i - 2 + k, 0, n - 1));
    return sum;
}

template <typename T>
void yuv_rows_to_rgb(const Planes& p, const FrameLayout& l, const VideoColour& colour, std::uint8_t* rgb,
                     std::size_t rgb_row_stride, int y0, int y1) {
    const Weights w = weights_of(colour.matrix);
    const Range r = range_of(colour.full_range, l.depth);
    const float kg = 1 - w.kr - w.kb;
    const float ys = 255.0f / r.y_unit, cs = 255.0f / r.c_unit;
    const float rv = 2 * (1 - w.kr) * cs, bu = 2 * (1 - w.kb) * cs;
    const float gu = 2 * w.kb * (1 - w.kb) / kg * cs, gv = 2 * w.kr * (1 - w.kr) / kg * cs;
    const int cw = p.chroma_width;
    std::vector<float> cu(static_cast<std::size_t>(cw)), cv(cu.size()), fu(static_cast<std::size_t>(p.width)),
        fv(fu.size());
    auto u_at = [&](int j, int i) { return static_cast<float>(reinterpret_cast<const T*>(p.u + p.c_stride * j)[i]); };
    auto v_at = [&](int j, int i) { return static_cast<float>(reinterpret_cast<const T*>(p.v + p.c_stride * j)[i]); };
    for (int y = y0; y < y1; ++y) {
        for (int i = 0; i < cw; ++i) {
            if (l.chroma_y_shift) {
                cu[i] = upsampled(y, p.chroma_height, [&](int j) { return u_at(j, i); }) - r.c_zero;
                cv[i] = upsampled(y, p.chroma_height, [&](int j) { return v_at(j, i); }) - r.c_zero;
            } else {
                cu[i] = u_at(y, i) - r.c_zero;
                cv[i] = v_at(y, i) - r.c_zero;
            }
        }
        if (l.chroma_x_shift) {
            for (int x = 0; x < p.width; ++x) {
                fu[x] = upsampled(x, cw, [&](int i) { return cu[i]; });
                fv[x] = upsampled(x, cw, [&](int i) { return cv[i]; });
            }
        } else {
            std::copy(cu.begin(), cu.end(), fu.begin());
            std::copy(cv.begin(), cv.end(), fv.begin());
        }
        const T* py = reinterpret_cast<const T*>(p.y + p.y_stride * y);
        std::uint8_t* out = rgb + rgb_row_stride * y;
        for (int x = 0; x < p.width; ++x) {
            float luma = ys * (py[x] - r.y_zero);
            float R = luma + rv * fv[x], G = luma - gu * fu[x] - gv * fv[x], B = luma + bu * fu[x];
            out[3 * x] = static_cast<std::uint8_t>(std::clamp(R, 0.0f, 255.0f) + 0.5f);
            out[3 * x + 1] = static_cast<std::uint8_t>(std::clamp(G, 0.0f, 255.0f) + 0.5f);
            out[3 * x + 2] = static_cast<std::uint8_t>(std::clamp(B, 0.0f, 255.0f) + 0.5f);
        }
    }
}

// Two luma rows (or one, at an odd end) and their chroma row of 4:2:0.
void rgb_rows_to_i420(const std::uint8_t* rgb_a, const std::uint8_t* rgb_b, int width, const Weights& w,
                      const Range& r, std::uint8_t* ya, std::uint8_t* yb, std::uint8_t* u, std::uint8_t* v,
                      std::vector<float>& eb, std::vector<float>& er) {
    const float kg = 1 - w.kr - w.kb;
    const float db = r.c_unit / (2 * (1 - w.kb)) / 255.0f, dr = r.c_unit / (2 * (1 - w.kr)) / 255.0f;
    const float yu = r.y_unit / 255.0f;
    auto luma = [&](const std::uint8_t* px) { return w.kr * px[0] + kg * px[1] + w.kb * px[2]; };
    for (int x = 0; x < width; ++x) {
        const std::uint8_t* pa = rgb_a + 3 * x;
        const std::uint8_t* pb = rgb_b + 3 * x;
        float la = luma(pa), lb = luma(pb);
        ya[x] = static_cast<std::uint8_t>(std::clamp(r.y_zero + yu * la + 0.5f, 0.0f, 255.0f));
        if (yb) yb[x] = static_cast<std::uint8_t>(std::clamp(r.y_zero + yu * lb + 0.5f, 0.0f, 255.0f));
        // the row pair's chroma sits between the two rows: their mean
        eb[x] = 0.5f * ((pa[2] - la) + (pb[2] - lb));
        er[x] = 0.5f * ((pa[0] - la) + (pb[0] - lb));
    }
    // and between the pixels of each pair: their mean
    const int cw = width / 2;
    for (int i = 0; i < cw; ++i) {
        float b = 0.5f * (eb[2 * i] + eb[2 * i + 1]);
        float rr = 0.5f * (er[2 * i] + er[2 * i + 1]);
        u[i] = static_cast<std::uint8_t>(std::clamp(r.c_zero + db * b + 0.5f, 0.0f, 255.0f));
        v[i] = static_cast<std::uint8_t>(std::clamp(r.c_zero + dr * rr + 0.5f, 0.0f, 255.0f));
    }
}

}  // namespace

std::size_t FrameLayout::bytes() const {
    if (rgb()) return static_cast<std::size_t>(width) * height * 3;
    return (static_cast<std::size_t>(width) * height + 2 * static_cast<std::size_t>(chroma_width()) * chroma_height()) *
           sample_bytes();
}

FrameLayout rgb_layout(int width, int height) { return {"rgb24", width, height, 0, 0, 8}; }

FrameLayout i420_layout(int width, int height) { return {"yuv420p", width, height, 1, 1, 8}; }

FrameLayout read_layout(const std::string& source_pix_fmt, int width, int height) {
    static const std::regex planar("yuvj?(420|422|444)p(?:(9|1[0-6])le)?");
    std::smatch m;
    if (!std::regex_match(source_pix_fmt, m, planar)) return rgb_layout(width, height);
    FrameLayout l{source_pix_fmt, width, height, 1, 1, 8};
    if (m[1] == "422") l.chroma_y_shift = 0;
    if (m[1] == "444") l.chroma_x_shift = l.chroma_y_shift = 0;
    if (m[2].matched) l.depth = std::stoi(m[2]);
    return l;
}

void frame_to_rgb(const std::uint8_t* frame, const FrameLayout& layout, const VideoColour& colour, bool interlaced,
                  std::uint8_t* rgb) {
    if (layout.rgb()) {
        std::memcpy(rgb, frame, layout.bytes());
        return;
    }
    Planes pictures[2];
    // the planes are only read
    const int n = pictures_of(layout, const_cast<std::uint8_t*>(frame), interlaced, pictures);
    const std::size_t row = static_cast<std::size_t>(layout.width) * 3;
    for (int f = 0; f < n; ++f) {
        std::uint8_t* out = rgb + row * f;
        const std::size_t stride = row * n;
        parallel_ranges(static_cast<std::size_t>(pictures[f].height), 32, [&](std::size_t y0, std::size_t y1) {
            if (layout.depth > 8)
                yuv_rows_to_rgb<std::uint16_t>(pictures[f], layout, colour, out, stride, static_cast<int>(y0),
                                               static_cast<int>(y1));
            else
                yuv_rows_to_rgb<std::uint8_t>(pictures[f], layout, colour, out, stride, static_cast<int>(y0),
                                              static_cast<int>(y1));
        });
    }
}

void rgb_to_i420(const ImageView& rgb, const VideoColour& colour, bool interlaced, std::uint8_t* out) {
    const FrameLayout layout = i420_layout(rgb.width & ~1, rgb.height & ~1);
    if (layout.width == 0 || layout.height == 0) return;
    Planes pictures[2];
    const int n = pictures_of(layout, out, interlaced, pictures);
    const Weights w = weights_of(colour.matrix);
    const Range r = range_of(!colour.rgb && colour.full_range, 8);
    for (int f = 0; f < n; ++f) {
        const Planes& p = pictures[f];
        parallel_ranges(static_cast<std::size_t>(p.chroma_height), 16, [&](std::size_t j0, std::size_t j1) {
            std::vector<float> eb(static_cast<std::size_t>(p.width)), er(eb.size());
            for (int j = static_cast<int>(j0); j < static_cast<int>(j1); ++j) {
                // the picture's rows 2j and 2j + 1 are the frame's rows (2j) n + f and (2j + 1) n + f
                const int ra = 2 * j * n + f, rb = std::min((2 * j + 1) * n + f, rgb.height - 1);
                const bool pair = 2 * j + 1 < p.height;
                rgb_rows_to_i420(rgb.row(ra), rgb.row(pair ? rb : ra), p.width, w, r, p.y + p.y_stride * (2 * j),
                                 pair ? p.y + p.y_stride * (2 * j + 1) : nullptr, p.u + p.c_stride * j,
                                 p.v + p.c_stride * j, eb, er);
            }
        });
    }
}

}  // namespace lke
