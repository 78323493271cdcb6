#pragma once
// A picture or video frame in memory: 8 bits per value, rows packed, 1 to 4
// channels (gray, gray + alpha, RGB, RGBA).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>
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

// An allocator that leaves new values unwritten: memory a decoder has not
// reached yet is never touched, so a small file that declares a huge picture
// and then ends takes little of it.
template <class T>
struct Unfilled : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = Unfilled<U>;
    };
    Unfilled() = default;
    template <class U>
    Unfilled(const Unfilled<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

struct Image {
    int width = 0, height = 0, channels = 0;
    std::vector<std::uint8_t, Unfilled<std::uint8_t>> pixels;
    std::string icc;  // colour profile of the source, kept for the output

    Image() = default;
    // every value 0
    Image(int w, int h, int c) : width(w), height(h), channels(c), pixels(static_cast<std::size_t>(w) * h * c, 0) {}
    // for a decoder, which writes every value itself
    static Image unfilled(int w, int h, int c) {
        Image image;
        image.width = w, image.height = h, image.channels = c;
        image.pixels.resize(static_cast<std::size_t>(w) * h * c);
        return image;
    }
    std::size_t stride() const { return static_cast<std::size_t>(width) * channels; }
    std::uint8_t* row(int y) { return pixels.data() + static_cast<std::size_t>(y) * stride(); }
    const std::uint8_t* row(int y) const { return pixels.data() + static_cast<std::size_t>(y) * stride(); }
    ImageView view() const { return {pixels.data(), width, height, channels, stride()}; }
    MutableImageView mutable_view() { return {pixels.data(), width, height, channels, stride()}; }
};

}  // namespace lke
