#pragma once
// A picture or video frame in memory: 8 bits per value, rows packed, 1 to 4
// channels (gray, gray + alpha, RGB, RGBA).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lke {

struct ImageView {
    const std::uint8_t* data;
    int width, height, channels;
    std::size_t stride;  // bytes from one row to the next
    const std::uint8_t* row(int y) const { return data + static_cast<std::size_t>(y) * stride; }
};

struct MutableImageView {
    std::uint8_t* data;
    int width, height, channels;
    std::size_t stride;
    std::uint8_t* row(int y) const { return data + static_cast<std::size_t>(y) * stride; }
    operator ImageView() const { return {data, width, height, channels, stride}; }
};

// Larger pictures are refused before any pixel memory is taken.
inline constexpr double kMaxPicturePixels = 200e6;
inline constexpr const char* kPictureTooLarge = "The picture is too large to protect.";

// Channels that carry colour: the alpha channel (the last of 2 or 4) is not one.
inline int colour_channels(int channels) { return channels == 2 || channels == 4 ? channels - 1 : channels; }
inline bool has_alpha(int channels) { return channels == 2 || channels == 4; }

struct Image {
    int width = 0, height = 0, channels = 0;
    std::vector<std::uint8_t> pixels;
    std::string icc;  // colour profile of the source, kept for the output

    Image() = default;
    Image(int w, int h, int c) : width(w), height(h), channels(c), pixels(static_cast<std::size_t>(w) * h * c) {}
    std::size_t stride() const { return static_cast<std::size_t>(width) * channels; }
    std::uint8_t* row(int y) { return pixels.data() + static_cast<std::size_t>(y) * stride(); }
    const std::uint8_t* row(int y) const { return pixels.data() + static_cast<std::size_t>(y) * stride(); }
    ImageView view() const { return {pixels.data(), width, height, channels, stride()}; }
    MutableImageView mutable_view() { return {pixels.data(), width, height, channels, stride()}; }
};

}  // namespace lke
