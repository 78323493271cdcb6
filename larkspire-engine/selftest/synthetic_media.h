#pragma once
// Small made-up media for the self-test: a picture with a flat and a busy
// half, a chord with a little noise, and a short video with a caption bar.

#include <filesystem>

#include "media/image.h"
#include "platform/result.h"

namespace lke {

Image synthetic_picture(int width, int height);
lk::Status write_synthetic_sound(const std::filesystem::path& wav, double seconds, int rate, int channels);

struct SyntheticVideo {
    int width = 96, height = 64, frames = 20;
    const char* rate = "10";
    // the caption bar: bright, over the bottom eighth of every frame
    double bar_y = 0.875, bar_h = 0.125;
};
// An MKV (lossless) with sound, made through the same ffmpeg the engine uses.
lk::Status write_synthetic_video(const std::filesystem::path& mkv, const std::filesystem::path& scratch,
                                 const SyntheticVideo& spec);

}  // namespace lke
