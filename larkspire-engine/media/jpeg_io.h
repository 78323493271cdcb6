#pragma once
// JPEG pictures through libjpeg-turbo.

#include <filesystem>
#include <string>

#include "media/image.h"
#include "media/picture_metadata.h"
#include "media/png_io.h"
#include "platform/result.h"

namespace lke {

// Width and height as the picture is shown (after its EXIF orientation).
lk::Result<PictureHeader> read_jpeg_header(const std::filesystem::path& path);

struct DecodedJpeg {
    Image image;  // gray or RGB, already turned the way it is shown
    bool was_cmyk = false;
    bool converted_by_profile = false;  // CMYK made RGB through its colour profile
    PictureMetadata metadata;           // cleaned: no location, no thumbnail, orientation applied
};
lk::Result<DecodedJpeg> read_jpeg(const std::filesystem::path& path);

// Gray or RGB pictures; all colour detail kept (no chroma subsampling).
lk::Status write_jpeg(const std::filesystem::path& path, const ImageView& image, int quality,
                      const std::string& icc = {}, const PictureMetadata& metadata = {});

// The most a JPEG segment holds, and what the EXIF and XMP segments spend on their names.
inline constexpr std::size_t kJpegSegmentBytes = 65533;
inline constexpr std::size_t kExifNameBytes = 6, kXmpNameBytes = 29;

}  // namespace lke
