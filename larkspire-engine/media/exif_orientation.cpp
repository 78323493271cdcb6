#include "media/exif_orientation.h"

#include <cstdint>
#include <cstring>

namespace lke {

int exif_orientation(std::string_view d) {
    if (d.size() < 14 || d.substr(0, 6) != std::string_view("Exif\0\0", 6)) return 1;
    std::string_view tiff = d.substr(6);
    bool little = tiff.substr(0, 2) == "II";
    if (!little && tiff.substr(0, 2) != "MM") return 1;
    auto u16 = [&](std::size_t at) -> unsigned {
        if (at + 2 > tiff.size()) return 0;
        auto b0 = static_cast<unsigned char>(tiff[at]), b1 = static_cast<unsigned char>(tiff[at + 1]);
        return little ? b0 | (b1 << 8) : (b0 << 8) | b1;
    };
    auto u32 = [&](std::size_t at) -> std::uint32_t {
        return little ? u16(at) | (static_cast<std::uint32_t>(u16(at + 2)) << 16)
                      : (static_cast<std::uint32_t>(u16(at)) << 16) | u16(at + 2);
    };
    std::uint32_t ifd = u32(4);
    if (ifd + 2 > tiff.size()) return 1;
    unsigned entries = u16(ifd);
    for (unsigned i = 0; i < entries; ++i) {
        std::size_t e = ifd + 2 + static_cast<std::size_t>(i) * 12;
        if (e + 12 > tiff.size()) break;
        if (u16(e) == 0x0112) {
            unsigned v = u16(e + 8);
            return v >= 1 && v <= 8 ? static_cast<int>(v) : 1;
        }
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
