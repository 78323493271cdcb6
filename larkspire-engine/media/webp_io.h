#pragma once
// WebP pictures through libwebp (still pictures only).

#include <filesystem>
#include <string>

#include "media/image.h"
#include "media/picture_metadata.h"
#include "media/png_io.h"
#include "platform/result.h"

namespace lke {

lk::Result<PictureHeader> read_webp_header(const std::filesystem::path& path);

struct DecodedWebp {
    Image image;  // RGB or RGBA
    bool lossless = false;
    PictureMetadata metadata;  // cleaned: no location, no thumbnail
};
lk::Result<DecodedWebp> read_webp(const std::filesystem::path& path);

// Lossless keeps every value (also under transparent pixels); lossy uses quality.
lk::Status write_webp(const std::filesystem::path& path, const ImageView& image, bool lossless, int quality,
                      const std::string& icc = {}, const PictureMetadata& metadata = {});

}  // namespace lke
