#pragma once
// How far the protected file is from the original, measured on what was
// actually written: PSNR, SSIM and the largest change (L∞) for pictures and
// frames, SNR for sound. SSIM has one definition everywhere (the guide's
// figures are the engine's): the luma under an 11 × 11 Gaussian window.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include "media/image.h"

namespace lke {

struct PictureComparison {
    std::optional<double> psnr;  // none when nothing changed (infinite)
    double ssim = 1;
    int linf = 0;
};

// Compares two pictures of the same size (the smaller common area when they
// differ, as when an encoder cut off an odd row): PSNR and L∞ over the colour
// channels, SSIM over the luma (BT.601 weights, σ 1.5, constants 0.01 and 0.03
// of 255, every position where the window fits whole).
PictureComparison compare_pictures(const ImageView& original, const ImageView& changed);

// A picture whose rows are made as they are needed (a video frame in another
// layout): row(y, room) gives row y's pixels, made in room (width × channels
// bytes) or found elsewhere; valid until the next call with the same room.
// Rows are asked for in order within a band, possibly from several threads
// at once (each with its own room).
struct PictureRows {
    int width = 0, height = 0, channels = 0;
    std::function<const std::uint8_t*(int y, std::uint8_t* room)> row;
};
// The same figures, each row made once (plus a few at the bands' edges) and measured at once.
PictureComparison compare_pictures(const PictureRows& original, const PictureRows& changed);

// "PSNR (dB)", "SSIM", "L∞ (/255)".
nlohmann::json picture_metrics(const PictureComparison& c);

// Per-frame figures, averaged over the frames (L∞: the largest of any frame).
class FrameMetrics {
public:
    void add(const PictureComparison& c);
    std::size_t frames() const { return frames_; }
    nlohmann::json json() const;

private:
    std::size_t frames_ = 0, changed_ = 0;
    double psnr_sum_ = 0, ssim_sum_ = 0;
    int linf_ = 0;
};

class SnrMeter {
public:
    void add(const float* original, const float* changed, std::size_t values);
    // none when the sound is silent or nothing changed
    std::optional<double> snr_db() const;
    // whether any value differs
    bool changed() const { return noise_ > 0; }

private:
    double signal_ = 0, noise_ = 0;
};

inline constexpr const char* kPsnrName = "PSNR (dB)";
inline constexpr const char* kSsimName = "SSIM";
inline constexpr const char* kLinfName = "L\u221e (/255)";
inline constexpr const char* kSnrName = "SNR (dB)";

nlohmann::json metric_value(std::optional<double> v, int decimals);

}  // namespace lke
