#pragma once
// The small JPEG the app shows in its history.

#include <filesystem>

#include "media/image.h"
#include "platform/result.h"

namespace lke {

inline constexpr int kThumbnailSide = 512;

// At most max_side pixels on the long side (never enlarged), averaged over the
// covered area; transparent parts are shown over white. Gray stays gray.
Image make_thumbnail(const ImageView& image, int max_side = kThumbnailSide);

lk::Status write_thumbnail(const std::filesystem::path& path, const ImageView& image);

}  // namespace lke
