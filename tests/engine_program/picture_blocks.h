#pragma once
// Pictures put together block by block, for tests that need a block the
// ordinary writers never make: PNG chunks, JPEG segments.

#include <zlib.h>

#include <cstdint>
#include <string>

namespace engine_test {

inline std::string be16(std::uint32_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
inline std::string be32(std::uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }

inline std::string deflated(const std::string& text) {
    uLongf size = compressBound(text.size());
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(text.data()), text.size());
    packed.resize(size);
    return packed;
}

// A PNG chunk: length, type, data and CRC.
inline std::string png_chunk(const std::string& type, const std::string& data) {
    const std::string body = type + data;
    return be32(static_cast<std::uint32_t>(data.size())) + body +
           be32(static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

inline const std::string kPngSignature("\x89PNG\r\n\x1a\n", 8);

// The signature and the header of a 16 × 12 RGBA PNG.
inline std::string png_head() {
    return kPngSignature + png_chunk("IHDR", be32(16) + be32(12) + std::string("\x08\x06\x00\x00\x00", 5));
}

// A whole 16 × 12 RGBA PNG, with chunks before and after its pixels.
inline std::string small_png(const std::string& before_pixels, const std::string& after_pixels = "") {
    std::string rows;
    for (int y = 0; y < 12; ++y) rows += '\0' + std::string(16 * 4, static_cast<char>(y * 20));
    return png_head() + before_pixels + png_chunk("IDAT", deflated(rows)) + after_pixels + png_chunk("IEND", "");
}

// A JPEG with one more segment right after its start marker.
inline std::string with_segment(const std::string& jpeg, int marker, const std::string& body) {
    return jpeg.substr(0, 2) + static_cast<char>(0xFF) + static_cast<char>(marker) +
           be16(static_cast<std::uint32_t>(body.size() + 2)) + body + jpeg.substr(2);
}

}  // namespace engine_test
