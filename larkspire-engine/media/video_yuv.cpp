#include "media/video_yuv.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <regex>
#include <vector>

#include "platform/parallel_loops.h"
#include "util/vector_loops.h"

// Every value here is finite, and the sign of a zero means nothing: told so,
// the compiler runs the per-pixel loops (with their clamps) on many values at once.
#pragma GCC optimize("finite-math-only", "no-signed-zeros")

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

// A value held within 0..255 and moved up half a level, so that cutting off
// its fraction rounds it (written so the compiler runs it on many at once).
inline float to_level(float v) {
    v = v > 0.0f ? v : 0.0f;
    v = v < 255.0f ? v : 255.0f;
    return v + 0.5f;
}

// A chroma row brought to a picture row: four rows, weighted (less the zero).
template <typename T>
[[gnu::always_inline]] inline void between_rows_of(const T* const rows[4], const float weights[4], float* __restrict out,
                                                   int n, float zero) {
    const T* __restrict a = rows[0];
    const T* __restrict b = rows[1];
    const T* __restrict c = rows[2];
    const T* __restrict d = rows[3];
    const float wa = weights[0], wb = weights[1], wc = weights[2], wd = weights[3];
    for (int i = 0; i < n; ++i)
        out[i] = wa * static_cast<float>(a[i]) + wb * static_cast<float>(b[i]) + wc * static_cast<float>(c[i]) +
                 wd * static_cast<float>(d[i]) - zero;
}

// The same for each depth, in each processor's version (a template cannot be).
[[LKE_VECTOR_LOOP]] void between_rows(const std::uint8_t* const rows[4], const float weights[4],
                                                          float* out, int n, float zero) {
    between_rows_of(rows, weights, out, n, zero);
}
[[LKE_VECTOR_LOOP]] void between_rows(const std::uint16_t* const rows[4], const float weights[4],
                                                          float* out, int n, float zero) {
    between_rows_of(rows, weights, out, n, zero);
}

// A chroma row (two values beyond either end) brought to each pixel of a row width long.
[[LKE_VECTOR_LOOP]] void along_row(const float* __restrict c, float* __restrict out, int width) {
    // each pair of pixels in one step: the even one, then the odd one
    const int pairs = width / 2;
    for (int i = 0; i < pairs; ++i) {
        out[2 * i] = kNear[0] * c[i - 2] + kNear[1] * c[i - 1] + kNear[2] * c[i] + kNear[3] * c[i + 1];
        out[2 * i + 1] = kNear[3] * c[i - 1] + kNear[2] * c[i] + kNear[1] * c[i + 1] + kNear[0] * c[i + 2];
    }
    if (width % 2) {
        const int i = pairs;
        out[2 * i] = kNear[0] * c[i - 2] + kNear[1] * c[i - 1] + kNear[2] * c[i] + kNear[3] * c[i + 1];
    }
}

// YUV to levels of RGB: luma's scale and zero, and each chroma's share in each colour.
struct ToRgb {
    float ys, y_zero, rv, gu, gv, bu;
};

// One row's levels, each channel apart (plain loops over arrays that do not
// overlap, which the compiler runs on many values at once).
template <typename T>
[[gnu::always_inline]] inline void levels_of_row_of(const T* __restrict luma, const float* __restrict cb,
                                                    const float* __restrict cr, float* __restrict red,
                                                    float* __restrict green, float* __restrict blue, int width,
                                                    const ToRgb m) {
    for (int x = 0; x < width; ++x) {
        const float l = m.ys * (static_cast<float>(luma[x]) - m.y_zero);
        red[x] = to_level(l + m.rv * cr[x]);
        green[x] = to_level(l - m.gu * cb[x] - m.gv * cr[x]);
        blue[x] = to_level(l + m.bu * cb[x]);
    }
}

[[LKE_VECTOR_LOOP]] void levels_of_row(const std::uint8_t* luma, const float* cb, const float* cr,
                                                           float* red, float* green, float* blue, int width,
                                                           const ToRgb m) {
    levels_of_row_of(luma, cb, cr, red, green, blue, width, m);
}
[[LKE_VECTOR_LOOP]] void levels_of_row(const std::uint16_t* luma, const float* cb, const float* cr,
                                                           float* red, float* green, float* blue, int width,
                                                           const ToRgb m) {
    levels_of_row_of(luma, cb, cr, red, green, blue, width, m);
}

[[LKE_VECTOR_LOOP]] void interleave(const float* __restrict red, const float* __restrict green,
                                          const float* __restrict blue, std::uint8_t* __restrict out, int width) {
    for (int x = 0; x < width; ++x) {
        out[3 * x] = static_cast<std::uint8_t>(static_cast<int>(red[x]));
        out[3 * x + 1] = static_cast<std::uint8_t>(static_cast<int>(green[x]));
        out[3 * x + 2] = static_cast<std::uint8_t>(static_cast<int>(blue[x]));
    }
}

template <typename T>
void yuv_rows_to_rgb(const Planes& p, const FrameLayout& l, const VideoColour& colour, std::uint8_t* rgb,
                     std::size_t rgb_row_stride, int y0, int y1) {
    const Weights w = weights_of(colour.matrix);
    const Range r = range_of(colour.full_range, l.depth);
    const float kg = 1 - w.kr - w.kb;
    const float ys = 255.0f / r.y_unit, cs = 255.0f / r.c_unit;
    const ToRgb m{ys, r.y_zero, 2 * (1 - w.kr) * cs, 2 * w.kb * (1 - w.kb) / kg * cs, 2 * w.kr * (1 - w.kr) / kg * cs,
                  2 * (1 - w.kb) * cs};
    const int cw = p.chroma_width;
    // a chroma row with its edge values repeated twice on either side, so every tap is in reach;
    // kept by each thread from call to call (a call may make a single row)
    thread_local std::vector<float> cu, cv, fu, fv, red, green, blue;
    cu.resize(static_cast<std::size_t>(cw) + 4);
    cv.resize(cu.size());
    for (auto* v : {&fu, &fv, &red, &green, &blue}) v->resize(static_cast<std::size_t>(p.width));
    for (int y = y0; y < y1; ++y) {
        float* __restrict u = cu.data() + 2;
        float* __restrict v = cv.data() + 2;
        if (l.chroma_y_shift) {
            // the four chroma rows this row takes, and their weights
            const T* ur[4];
            const T* vr[4];
            float wy[4];
            for (int k = 0; k < 4; ++k) {
                const int j = std::clamp((y >> 1) + ((y & 1) ? k - 1 : k - 2), 0, p.chroma_height - 1);
                wy[k] = (y & 1) ? kNear[3 - k] : kNear[k];
                ur[k] = reinterpret_cast<const T*>(p.u + p.c_stride * j);
                vr[k] = reinterpret_cast<const T*>(p.v + p.c_stride * j);
            }
            between_rows(ur, wy, u, cw, r.c_zero);
            between_rows(vr, wy, v, cw, r.c_zero);
        } else {
            const T* ur = reinterpret_cast<const T*>(p.u + p.c_stride * y);
            const T* vr = reinterpret_cast<const T*>(p.v + p.c_stride * y);
            for (int i = 0; i < cw; ++i) {
                u[i] = ur[i] - r.c_zero;
                v[i] = vr[i] - r.c_zero;
            }
        }
        u[-2] = u[-1] = u[0], u[cw] = u[cw + 1] = u[cw - 1];
        v[-2] = v[-1] = v[0], v[cw] = v[cw + 1] = v[cw - 1];
        if (l.chroma_x_shift) {
            along_row(u, fu.data(), p.width);
            along_row(v, fv.data(), p.width);
        } else {
            std::copy(u, u + cw, fu.begin());
            std::copy(v, v + cw, fv.begin());
        }
        // each channel in a straight run the compiler works on many at a time, then side by side
        levels_of_row(reinterpret_cast<const T*>(p.y + p.y_stride * y), fu.data(), fv.data(), red.data(), green.data(),
                      blue.data(), p.width, m);
        interleave(red.data(), green.data(), blue.data(), rgb + rgb_row_stride * y, p.width);
    }
}

// RGB to YUV: the luma weights, and the levels of the output's range.
struct ToYuv {
    float kr, kg, kb;
    float y_zero, y_scale;  // luma level = y_zero + y_scale × luma
    float c_zero, b_scale, r_scale;  // chroma level = c_zero + scale × (colour − luma)
};

// A level held within 0..255 and rounded (its fraction cut off after half a level is added).
inline std::uint8_t to_byte(float v) {
    v += 0.5f;
    v = v > 0.0f ? v : 0.0f;
    v = v < 255.0f ? v : 255.0f;
    return static_cast<std::uint8_t>(static_cast<int>(v));
}

// One row of RGB: each pixel's luma level, and for each pixel pair the mean of
// its blue and red differences from luma. In straight runs the compiler works
// on many values at once: the colours apart, then luma, then the pairs.
struct RowScratch {
    std::vector<float> red, green, blue, luma;
    explicit RowScratch(int width) : red(width), green(width), blue(width), luma(width) {}
};

[[LKE_VECTOR_LOOP]] void luma_and_pair_means(const std::uint8_t* __restrict px, int pairs,
                                                                 const ToYuv m, std::uint8_t* __restrict luma,
                                                                 float* __restrict mb, float* __restrict mr,
                                                                 RowScratch& scratch) {
    const int width = 2 * pairs;
    float* __restrict red = scratch.red.data();
    float* __restrict green = scratch.green.data();
    float* __restrict blue = scratch.blue.data();
    float* __restrict l = scratch.luma.data();
    for (int x = 0; x < width; ++x) {
        red[x] = px[3 * x];
        green[x] = px[3 * x + 1];
        blue[x] = px[3 * x + 2];
    }
    for (int x = 0; x < width; ++x) {
        l[x] = m.kr * red[x] + m.kg * green[x] + m.kb * blue[x];
        luma[x] = to_byte(m.y_zero + m.y_scale * l[x]);
    }
    for (int i = 0; i < pairs; ++i) {
        mb[i] = 0.5f * ((blue[2 * i] - l[2 * i]) + (blue[2 * i + 1] - l[2 * i + 1]));
        mr[i] = 0.5f * ((red[2 * i] - l[2 * i]) + (red[2 * i + 1] - l[2 * i + 1]));
    }
}

// Chroma brought from pixels to the point between a pair: the pair's mean,
// sharpened by the inverse of what the mean of an upsampled pair does to
// chroma (kNear above), so chroma that was 4:2:0 before, as nearly every
// source's was, comes back as it was rather than softened once more.
constexpr float kUnblur[4] = {1.168932f, -0.109038f, 0.029012f, -0.00444f};

// Each value of a line sharpened, with three values in reach either side (line[-3] .. line[n + 2]).
[[LKE_VECTOR_LOOP]] void unblur_along(const float* __restrict line, float* __restrict out, int n) {
    for (int i = 0; i < n; ++i)
        out[i] = kUnblur[0] * line[i] + kUnblur[1] * (line[i - 1] + line[i + 1]) +
                 kUnblur[2] * (line[i - 2] + line[i + 2]) + kUnblur[3] * (line[i - 3] + line[i + 3]);
}

// A chroma row sharpened down the rows (rows: the seven nearest, centre at 3), as levels.
[[LKE_VECTOR_LOOP]] void unblur_down(const float* const rows[7], float zero, float scale,
                                                         std::uint8_t* __restrict out, int n) {
    const float* __restrict r0 = rows[0];
    const float* __restrict r1 = rows[1];
    const float* __restrict r2 = rows[2];
    const float* __restrict r3 = rows[3];
    const float* __restrict r4 = rows[4];
    const float* __restrict r5 = rows[5];
    const float* __restrict r6 = rows[6];
    for (int i = 0; i < n; ++i) {
        const float s = kUnblur[0] * r3[i] + kUnblur[1] * (r2[i] + r4[i]) + kUnblur[2] * (r1[i] + r5[i]) +
                        kUnblur[3] * (r0[i] + r6[i]);
        out[i] = to_byte(zero + scale * s);
    }
}

// The mean of two rows.
[[LKE_VECTOR_LOOP]] void pair_mean(const float* __restrict a, const float* __restrict b,
                                                       float* __restrict out, int n) {
    for (int i = 0; i < n; ++i) out[i] = 0.5f * (a[i] + b[i]);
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
        lk::parallel_ranges(static_cast<std::size_t>(pictures[f].height), 32, [&](std::size_t y0, std::size_t y1) {
            if (layout.depth > 8)
                yuv_rows_to_rgb<std::uint16_t>(pictures[f], layout, colour, out, stride, static_cast<int>(y0),
                                               static_cast<int>(y1));
            else
                yuv_rows_to_rgb<std::uint8_t>(pictures[f], layout, colour, out, stride, static_cast<int>(y0),
                                              static_cast<int>(y1));
        });
    }
}

void frame_row_to_rgb(const std::uint8_t* frame, const FrameLayout& layout, const VideoColour& colour, bool interlaced,
                      int y, std::uint8_t* rgb) {
    if (layout.rgb()) {
        const std::size_t row = static_cast<std::size_t>(layout.width) * 3;
        std::memcpy(rgb, frame + row * y, row);
        return;
    }
    Planes pictures[2];
    const int n = pictures_of(layout, const_cast<std::uint8_t*>(frame), interlaced, pictures);
    // row y of the frame is row y / n of its field y % n; written where the row's own stride puts nothing
    const int f = y % n, row = y / n;
    if (layout.depth > 8) yuv_rows_to_rgb<std::uint16_t>(pictures[f], layout, colour, rgb, 0, row, row + 1);
    else yuv_rows_to_rgb<std::uint8_t>(pictures[f], layout, colour, rgb, 0, row, row + 1);
}

I420Maker::I420Maker(int width, int height, const VideoColour& colour, bool interlaced, std::uint8_t* out)
    : layout_(i420_layout(width & ~1, height & ~1)) {
    if (layout_.width == 0 || layout_.height == 0) return;
    Planes pictures[2];
    n_ = pictures_of(layout_, out, interlaced, pictures);
    const Weights w = weights_of(colour.matrix);
    const Range r = range_of(!colour.rgb && colour.full_range, 8);
    m_ = ToYuvLevels{w.kr, 1 - w.kr - w.kb, w.kb, r.y_zero, r.y_unit / 255.0f, r.c_zero,
                     r.c_unit / (2 * (1 - w.kb)) / 255.0f, r.c_unit / (2 * (1 - w.kr)) / 255.0f};
    for (int f = 0; f < n_; ++f)
        planes_[f] = {pictures[f].y, pictures[f].u, pictures[f].v, pictures[f].y_stride, pictures[f].c_stride,
                      pictures[f].height, pictures[f].chroma_height};
    const int cw = layout_.chroma_width();
    // each picture row's chroma at the pair points along it, then each row pair's: kept by the
    // thread that makes the maker, from frame to frame
    thread_local std::vector<float> across_b, across_r, pairs_b, pairs_r;
    across_b.resize(static_cast<std::size_t>(cw) * layout_.height);
    across_r.resize(across_b.size());
    pairs_b.resize(static_cast<std::size_t>(cw) * layout_.chroma_height());
    pairs_r.resize(pairs_b.size());
    across_b_ = across_b.data(), across_r_ = across_r.data(), pairs_b_ = pairs_b.data(), pairs_r_ = pairs_r.data();
}

void I420Maker::rows(const ImageView& rgb, int y0, int y1) {
    if (layout_.width == 0 || layout_.height == 0) return;
    const int cw = layout_.chroma_width();
    const ToYuv m{m_.kr, m_.kg, m_.kb, m_.y_zero, m_.y_scale, m_.c_zero, m_.b_scale, m_.r_scale};
    // the pair means with the edge ones repeated three times beyond either end
    std::vector<float> pad_b(static_cast<std::size_t>(cw) + 6), pad_r(pad_b.size());
    float* mb = pad_b.data() + 3;
    float* mr = pad_r.data() + 3;
    RowScratch scratch(layout_.width);
    for (int row = y0; row < std::min(y1, layout_.height); ++row) {
        // a frame row is row y of its picture f (the frame, or one of its fields)
        const int f = row % n_, y = row / n_;
        const Picture& p = planes_[f];
        float* hb = across_b_ + static_cast<std::size_t>(f) * cw * planes_[0].height;
        float* hr = across_r_ + static_cast<std::size_t>(f) * cw * planes_[0].height;
        luma_and_pair_means(rgb.row(row), cw, m, p.y + p.y_stride * y, mb, mr, scratch);
        for (int k = 1; k <= 3; ++k)
            mb[-k] = mb[0], mr[-k] = mr[0], mb[cw - 1 + k] = mb[cw - 1], mr[cw - 1 + k] = mr[cw - 1];
        unblur_along(mb, hb + static_cast<std::size_t>(y) * cw, cw);
        unblur_along(mr, hr + static_cast<std::size_t>(y) * cw, cw);
    }
}

void I420Maker::finish() {
    if (layout_.width == 0 || layout_.height == 0) return;
    const int cw = layout_.chroma_width();
    for (int f = 0; f < n_; ++f) {
        const Picture& p = planes_[f];
        float* hb = across_b_ + static_cast<std::size_t>(f) * cw * planes_[0].height;
        float* hr = across_r_ + static_cast<std::size_t>(f) * cw * planes_[0].height;
        float* vb = pairs_b_ + static_cast<std::size_t>(f) * cw * planes_[0].chroma_height;
        float* vr = pairs_r_ + static_cast<std::size_t>(f) * cw * planes_[0].chroma_height;
        // down the rows: each pair's mean, then sharpened as along the rows
        lk::parallel_ranges(static_cast<std::size_t>(p.chroma_height), 16, [&](std::size_t j0, std::size_t j1) {
            for (int j = static_cast<int>(j0); j < static_cast<int>(j1); ++j) {
                const std::size_t a = static_cast<std::size_t>(2 * j) * cw, b = a + cw;
                pair_mean(hb + a, hb + b, vb + static_cast<std::size_t>(j) * cw, cw);
                pair_mean(hr + a, hr + b, vr + static_cast<std::size_t>(j) * cw, cw);
            }
        });
        lk::parallel_ranges(static_cast<std::size_t>(p.chroma_height), 16, [&](std::size_t j0, std::size_t j1) {
            for (int j = static_cast<int>(j0); j < static_cast<int>(j1); ++j) {
                const float* rb[7];
                const float* rr[7];
                for (int k = 0; k < 7; ++k) {
                    const std::size_t at = static_cast<std::size_t>(std::clamp(j - 3 + k, 0, p.chroma_height - 1)) * cw;
                    rb[k] = vb + at;
                    rr[k] = vr + at;
                }
                unblur_down(rb, m_.c_zero, m_.b_scale, p.u + p.c_stride * j, cw);
                unblur_down(rr, m_.c_zero, m_.r_scale, p.v + p.c_stride * j, cw);
            }
        });
    }
}

void rgb_to_i420(const ImageView& rgb, const VideoColour& colour, bool interlaced, std::uint8_t* out) {
    I420Maker maker(rgb.width, rgb.height, colour, interlaced, out);
    lk::parallel_ranges(static_cast<std::size_t>(rgb.height), 32,
                        [&](std::size_t y0, std::size_t y1) { maker.rows(rgb, static_cast<int>(y0), static_cast<int>(y1)); });
    maker.finish();
}

}  // namespace lke
