#pragma once
// Reading and writing pictures of every supported kind.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "media/image.h"
#include "media/media_kind.h"
#include "media/png_io.h"
#include "platform/result.h"

namespace lke {

lk::Result<PictureHeader> read_picture_header(const std::filesystem::path& path, Container container);

struct LoadedPicture {
    Image image;
    bool lossless_source = true;  // PNG and lossless WebP
    std::vector<std::string> warnings;
};
lk::Result<LoadedPicture> load_picture(const std::filesystem::path& path, Container container);

enum class PictureFormat { Png, Jpeg, WebpLossless, WebpLossy };

inline constexpr int kJpegQuality = 95;
inline constexpr int kWebpQuality = 95;

// progress(fraction) may be called while writing (PNG only).
lk::Status save_picture(const std::filesystem::path& path, const Image& image, PictureFormat format,
                        const std::function<void(double)>& progress = {});

}  // namespace lke
