/*
 * Sends each picture to the reader or writer of its format and brings the results into one shape.
 * load_picture gathers pixels, metadata, warnings and whether the source was lossless;
 * save_picture picks the writer and its quality. fit_metadata belongs between the two: it drops
 * what the target format cannot hold and notes it in left_out, so it has to run before the
 * warnings are collected from there.
 */
#include "media/picture_files.h"

#include <fcntl.h>
#include <unistd.h>

#include "media/jpeg_io.h"
#include "media/png_io.h"
#include "media/webp_io.h"
#include "platform/system_error.h"
#include "platform/fd_io.h"

namespace lke {

lk::Result<PictureHeader> read_picture_header(const std::filesystem::path& path, Container container) {
    switch (container) {
        case Container::Png: return read_png_header(path);
        case Container::Jpeg: return read_jpeg_header(path);
        case Container::Webp: return read_webp_header(path);
        default: return lk::err("not a picture");
    }
}

lk::Result<LoadedPicture> load_picture(const std::filesystem::path& path, Container container) {
    LoadedPicture out;
    switch (container) {
        case Container::Png: {
            auto png = read_png(path);
            if (!png) return lk::err(png.error());
            out.image = std::move(png->image);
            out.metadata = std::move(png->metadata);
            // read_png hands over metadata as the file has it, so it is cleaned here. The false
            // says the pixels were not turned, which keeps the EXIF orientation in force.
            clean_metadata(out.metadata, false);
            if (png->reduced_from_16_bit)
                out.warnings.push_back("The picture had 16 bits per channel; the protected copy has 8.");
            break;
        }
        case Container::Jpeg: {
            auto jpeg = read_jpeg(path);
            if (!jpeg) return lk::err(jpeg.error());
            out.image = std::move(jpeg->image);
            out.metadata = std::move(jpeg->metadata);
            // The default is true and suits PNG; JPEG is lossy by nature, and WebP has to be
            // asked, since it can be either.
            out.lossless_source = false;
            if (jpeg->was_cmyk)
                out.warnings.push_back(jpeg->converted_by_profile
                                           ? "The picture was in CMYK colours; the protected copy is in RGB (sRGB), "
                                             "converted through its colour profile."
                                           : "The picture was in CMYK colours; the protected copy is in RGB.");
            break;
        }
        case Container::Webp: {
            auto webp = read_webp(path);
            if (!webp) return lk::err(webp.error());
            out.image = std::move(webp->image);
            out.metadata = std::move(webp->metadata);
            out.lossless_source = webp->lossless;
            break;
        }
        default: return lk::err("not a picture");
    }
    return out;
}

void fit_metadata(PictureMetadata& m, PictureFormat format) {
    const bool png = format == PictureFormat::Png, jpeg = format == PictureFormat::Jpeg;
    const char* kind = png ? "PNG" : jpeg ? "JPEG" : "WebP";
    // An empty field adds no message, so a picture is not said to lose what it never had, and a
    // second call for the same format repeats nothing.
    auto leave = [&](std::string& field, const std::string& what) {
        if (field.empty()) return;
        field.clear();
        m.left_out.push_back("The picture's " + what + " could not be carried over: " + kind + " cannot hold it.");
    };
    if (!jpeg) leave(m.iptc, "IPTC data (captions, credits, keywords)");
    // The block shares its segment with the name written before it, so both lengths count
    // together; a sum exactly at the limit still fits. PNG and WebP are not held to this limit.
    if (jpeg && m.exif.size() + kExifNameBytes > kJpegSegmentBytes) leave(m.exif, "EXIF data, too large for one JPEG segment,");
    if (jpeg && m.xmp.size() + kXmpNameBytes > kJpegSegmentBytes) leave(m.xmp, "XMP data, too large for one JPEG segment,");
    // Only WebP gets here: PNG and JPEG both keep comments.
    if (!png && !jpeg && !m.comments.empty()) {
        m.comments.clear();
        m.left_out.push_back("The picture's comments could not be carried over: WebP cannot hold them.");
    }
    // These are whole chunks with PNG's own length and CRC around them, so no other format can
    // take them as they are.
    if (!png && !m.png_chunks.empty()) {
        m.png_chunks.clear();
        m.left_out.push_back(std::string("The picture's PNG texts could not be carried over: ") + kind + " cannot hold them.");
    }
}

lk::Status save_picture(const std::filesystem::path& path, const Image& image, PictureFormat format,
                        const PictureMetadata& metadata, const std::function<void(double)>& progress) {
    switch (format) {
        case PictureFormat::Png: {
            // O_TRUNC empties an existing file before anything is written, so a failure further on
            // does not leave the old picture in place.
            lk::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
            if (!fd) return lk::err(lk::last_os_error_text());
            if (auto s = write_png(fd.get(), image.view(), image.icc, metadata, progress); !s) return s;
            // Closed by hand because close can report a write error that came late; release gives
            // up ownership first, so the descriptor is not closed a second time.
            if (::close(fd.release()) != 0) return lk::err(lk::last_os_error_text());
            return lk::success();
        }
        case PictureFormat::Jpeg: return write_jpeg(path, image.view(), kJpegQuality, image.icc, metadata);
        case PictureFormat::WebpLossless: return write_webp(path, image.view(), true, 100, image.icc, metadata);
        case PictureFormat::WebpLossy: return write_webp(path, image.view(), false, kWebpQuality, image.icc, metadata);
    }
    // Reached only by a value outside the enum, as every named format returns above.
    return lk::err("unknown picture format");
}

}  // namespace lke
