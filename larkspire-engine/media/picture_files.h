#pragma once
// Reading and writing pictures of every supported kind.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "media/image.h"
#include "media/media_kind.h"
#include "media/picture_metadata.h"
#include "media/png_io.h"
#include "platform/result.h"

namespace lke {

lk::Result<PictureHeader> read_picture_header(const std::filesystem::path& path, Container container);

struct LoadedPicture {
    Image image;
    bool lossless_source = true;  // PNG and lossless WebP
    std::vector<std::string> warnings;
    PictureMetadata metadata;  // cleaned: what may come along to the protected copy
};
lk::Result<LoadedPicture> load_picture(const std::filesystem::path& path, Container container);

enum class PictureFormat { Png, Jpeg, WebpLossless, WebpLossy };

inline constexpr int kJpegQuality = 95;
inline constexpr int kWebpQuality = 95;

// Leaves out what the format cannot hold, naming it in metadata.left_out.
void fit_metadata(PictureMetadata& metadata, PictureFormat format);

// progress(fraction) may be called while writing (PNG only).
lk::Status save_picture(const std::filesystem::path& path, const Image& image, PictureFormat format,
                        const PictureMetadata& metadata = {}, const std::function<void(double)>& progress = {});

}  // namespace lke
