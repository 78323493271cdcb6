/*
 * Finds the orientation number in an EXIF block and rebuilds a picture so that it shows upright.
 * Unreadable input and values outside 1 to 8 count as 1, which apply_orientation returns
 * untouched; otherwise it fills a new picture by looking up each output pixel's source.
 */
#include "media/exif_orientation.h"

#include <cstdint>
#include <cstring>

#include "media/tiff_view.h"

namespace lke {

int exif_orientation(std::string_view d) {
    if (d.substr(0, 6) != std::string_view("Exif\0\0", 6)) return 1;
    const TiffView tiff(d.substr(6));
    const auto ifd0 = tiff.valid() ? tiff.ifd(tiff.first_ifd()) : std::nullopt;
    if (!ifd0) return 1;
    for (const TiffEntry& e : *ifd0)
        if (e.tag == 0x0112) {
            // The value of a TIFF entry starts 8 bytes into it, after tag, type and count.
            const std::uint32_t v = tiff.u16(e.at + 8);
            return v >= 1 && v <= 8 ? static_cast<int>(v) : 1;
        }
    return 1;
}

Image apply_orientation(Image src, int orientation) {
    if (orientation <= 1 || orientation > 8) return src;
    const int w = src.width, h = src.height, c = src.channels;
    bool swap = orientation_swaps_sides(orientation);
    Image out(swap ? h : w, swap ? w : h, c);
    out.icc = std::move(src.icc);
    for (int y = 0; y < out.height; ++y) {
        std::uint8_t* dst = out.row(y);
        for (int x = 0; x < out.width; ++x) {
            int sx, sy;
            switch (orientation) {
                case 2: sx = w - 1 - x, sy = y; break;
                case 3: sx = w - 1 - x, sy = h - 1 - y; break;
                case 4: sx = x, sy = h - 1 - y; break;
                case 5: sx = y, sy = x; break;
                // A quarter turn clockwise: from a 4x3 source, output pixel (0, 0) of the 3x4
                // result comes from source (0, 2), the bottom left corner.
                case 6: sx = y, sy = h - 1 - x; break;
                case 7: sx = w - 1 - y, sy = h - 1 - x; break;
                default: sx = w - 1 - y, sy = x; break;
            }
            std::memcpy(dst + static_cast<std::size_t>(x) * c, src.row(sy) + static_cast<std::size_t>(sx) * c, c);
        }
    }
    return out;
}

}  // namespace lke
