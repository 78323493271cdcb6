#pragma once
// PNG pictures: libpng reads them; our own writer compresses bands of rows on
// every core (separate deflate streams joined at flush points, one IDAT chunk
// per band) and produces one ordinary PNG.

#include <filesystem>
#include <functional>
#include <string>

#include "media/image.h"
#include "media/picture_metadata.h"
#include "platform/result.h"

namespace lke {

struct PictureHeader {
    int width = 0, height = 0;
};

struct DecodedPng {
    Image image;
    bool reduced_from_16_bit = false;
    PictureMetadata metadata;  // as the file has it (not yet cleaned)
};

lk::Result<PictureHeader> read_png_header(const std::filesystem::path& path);
lk::Result<DecodedPng> read_png(const std::filesystem::path& path);

struct PngWriteOptions {
    int level = 6;  // zlib level, as libpng's default
};

// Writes the picture (and its colour profile and metadata, when it has them)
// to fd. progress(fraction) is called on the calling thread as bands are written.
lk::Status write_png(int fd, const ImageView& image, const std::string& icc, const PictureMetadata& metadata = {},
                     const std::function<void(double)>& progress = {}, PngWriteOptions options = {});

// The metadata of a PNG file, read from its chunks.
PictureMetadata read_png_metadata(const std::filesystem::path& path);

}  // namespace lke
