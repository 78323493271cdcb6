#pragma once
// Frames as the decoder hands them over, and the exact conversions between
// YUV and the RGB the methods work on. The engine converts itself rather than
// asking the scaler: the scaler's fast path rounds short and skips chroma
// interpolation (every video came out darker), and its exact path is slow.
// The matrices are the standard ones; chroma sits between its pixels (where
// the scaler places it, so the figures agree with a check made with ffmpeg)
// and is interpolated linearly; an interlaced frame's chroma is read and
// written field by field.

#include <cstddef>
#include <cstdint>
#include <string>

#include "media/image.h"
#include "media/video_probe.h"

namespace lke {

// How one frame's bytes are laid out, with ffmpeg's name for it.
struct FrameLayout {
    std::string pix_fmt = "rgb24";  // "rgb24" (packed RGB) or planar YUV: "yuv420p", "yuv422p10le", ...
    int width = 0, height = 0;
    int chroma_x_shift = 0, chroma_y_shift = 0;  // 4:2:0 is 1, 1; 4:2:2 is 1, 0
    int depth = 8;                               // bits per value; above 8 each takes two bytes, little-endian

    bool rgb() const { return pix_fmt == "rgb24"; }
    int chroma_width() const { return (width + (1 << chroma_x_shift) - 1) >> chroma_x_shift; }
    int chroma_height() const { return (height + (1 << chroma_y_shift) - 1) >> chroma_y_shift; }
    int sample_bytes() const { return depth > 8 ? 2 : 1; }
    std::size_t bytes() const;
};

// Packed RGB, 3 bytes a pixel.
FrameLayout rgb_layout(int width, int height);
// 8-bit 4:2:0, what the H.264 encoder is handed (even sides).
FrameLayout i420_layout(int width, int height);
// The layout a source in this pixel format is read in with nothing lost: its
// own when it is planar YUV of 8 to 16 bits, else RGB (which the scaler then
// makes with its exact path).
FrameLayout read_layout(const std::string& source_pix_fmt, int width, int height);

// A frame in its layout as RGB (rgb: width × height × 3). A YUV frame is read
// with the colour's matrix and range; an RGB one is copied.
void frame_to_rgb(const std::uint8_t* frame, const FrameLayout& layout, const VideoColour& colour, bool interlaced,
                  std::uint8_t* rgb);

// Row y of the same (rgb: width × 3), exactly as frame_to_rgb makes it: for
// work on a few rows at a time, while they are in the processor's cache.
void frame_row_to_rgb(const std::uint8_t* frame, const FrameLayout& layout, const VideoColour& colour, bool interlaced,
                      int y, std::uint8_t* rgb);

// RGB to 8-bit 4:2:0 with the colour's matrix and range, at even sides (an
// odd last row or column is left out): out holds i420_layout(width & ~1, height & ~1).
void rgb_to_i420(const ImageView& rgb, const VideoColour& colour, bool interlaced, std::uint8_t* out);

// The same in two steps, so each band of rows can be converted while it is in
// the processor's cache: rows() for every row of the picture (bands in any
// order, from several threads at once), then finish(). Made on one thread per
// frame (its working memory is that thread's, kept from frame to frame).
class I420Maker {
public:
    I420Maker(int width, int height, const VideoColour& colour, bool interlaced, std::uint8_t* out);
    void rows(const ImageView& rgb, int y0, int y1);
    void finish();

private:
    struct ToYuvLevels {
        float kr, kg, kb, y_zero, y_scale, c_zero, b_scale, r_scale;
    };
    struct Picture {
        std::uint8_t *y, *u, *v;
        std::size_t y_stride, c_stride;
        int height, chroma_height;
    };
    FrameLayout layout_;
    int n_ = 1;
    ToYuvLevels m_{};
    Picture planes_[2]{};
    float *across_b_ = nullptr, *across_r_ = nullptr, *pairs_b_ = nullptr, *pairs_r_ = nullptr;
};

}  // namespace lke
