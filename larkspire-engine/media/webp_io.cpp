/*
 * Reads and writes still WebP pictures through libwebp. Reading checks the bitstream features
 * before anything is allocated, decodes straight into the image's own buffer, then takes the
 * colour profile, EXIF and XMP from the container in a second pass. Writing encodes into memory,
 * wraps the result in a container with metadata when there is some, and opens the target file
 * last, so a failed encode leaves an existing file as it was. Failures come back as results
 * carrying a message.
 */
#include "media/webp_io.h"

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <vector>

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include "media/exif_edit.h"
#include "platform/system_error.h"
#include "platform/fd_io.h"

namespace lke {

namespace {

lk::Result<std::string> read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return lk::err("The picture could not be opened: " + lk::last_os_error_text());
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return lk::err("The picture could not be read: " + lk::last_os_error_text());
    return data;
}

// Both readers pass through here, so damaged and animated files are refused alike, before any
// pixel is decoded.
lk::Result<WebPBitstreamFeatures> features_of(const std::string& data) {
    WebPBitstreamFeatures f;
    if (WebPGetFeatures(reinterpret_cast<const uint8_t*>(data.data()), data.size(), &f) != VP8_STATUS_OK)
        return lk::err("The WebP picture is damaged.");
    if (f.has_animation) return lk::err("Animated WebP pictures are not supported.");
    return f;
}

// One of the file's chunks ("ICCP", "EXIF", "XMP "), empty when it has none.
std::string chunk_of(WebPDemuxer* demux, const char* name) {
    std::string bytes;
    WebPChunkIterator it;
    if (WebPDemuxGetChunk(demux, name, 1, &it)) {
        // Copied, because the iterator points into memory that the demuxer reads from.
        bytes.assign(reinterpret_cast<const char*>(it.chunk.bytes), it.chunk.size);
        WebPDemuxReleaseChunkIterator(&it);
    }
    return bytes;
}

// Ties libwebp's picture and output buffer to a scope, so each early return in write_webp frees
// them. The init calls reset the structs and so must come before any field is set.
struct PictureGuard {
    WebPPicture pic;
    WebPMemoryWriter writer;
    PictureGuard() {
        WebPPictureInit(&pic);
        WebPMemoryWriterInit(&writer);
    }
    ~PictureGuard() {
        WebPPictureFree(&pic);
        WebPMemoryWriterClear(&writer);
    }
};

}  // namespace

lk::Result<PictureHeader> read_webp_header(const std::filesystem::path& path) {
    // the features sit in the first chunks: no need to read the whole picture
    auto data = lk::read_head(path, 1 << 16);
    if (!data) return lk::err("The picture could not be opened: " + data.error());
    auto f = features_of(*data);
    if (!f) return lk::err(f.error());
    return PictureHeader{f->width, f->height};
}

lk::Result<DecodedWebp> read_webp(const std::filesystem::path& path) {
    auto data = read_all(path);
    if (!data) return lk::err(data.error());
    auto f = features_of(*data);
    if (!f) return lk::err(f.error());
    // Multiplied as doubles, so large sides cannot overflow an int; checked before the pixel
    // buffer is allocated.
    if (static_cast<double>(f->width) * f->height > kMaxPicturePixels) return lk::err(kPictureTooLarge);
    DecodedWebp out;
    // libwebp reports 1 for lossy, 2 for lossless and 0 for undefined or mixed, so only a purely
    // lossless file sets this.
    out.lossless = f->format == 2;
    int channels = f->has_alpha ? 4 : 3;
    out.image = Image::unfilled(f->width, f->height, channels);
    const auto* in = reinterpret_cast<const uint8_t*>(data->data());
    // The decoder writes rows at the image's stride into the buffer made above and returns null on
    // failure, a truncated file included.
    uint8_t* ok = channels == 4
                      ? WebPDecodeRGBAInto(in, data->size(), out.image.pixels.data(), out.image.pixels.size(),
                                           static_cast<int>(out.image.stride()))
                      : WebPDecodeRGBInto(in, data->size(), out.image.pixels.data(), out.image.pixels.size(),
                                          static_cast<int>(out.image.stride()));
    if (!ok) return lk::err("The WebP picture is damaged or incomplete.");
    WebPData wd{reinterpret_cast<const uint8_t*>(data->data()), data->size()};
    // The pixels are already decoded, so a container the demuxer rejects costs only the metadata,
    // not the picture. The demuxer reads from data without copying it, so data has to outlive it.
    if (WebPDemuxer* demux = WebPDemux(&wd)) {
        out.image.icc = chunk_of(demux, "ICCP");
        // The std::string is built within this one expression, while the temporary chunk still
        // exists.
        out.metadata.exif = std::string(exif_tiff(chunk_of(demux, "EXIF")));
        out.metadata.xmp = chunk_of(demux, "XMP ");
        WebPDemuxDelete(demux);
    }
    clean_metadata(out.metadata, false);
    return out;
}

lk::Status write_webp(const std::filesystem::path& path, const ImageView& image, bool lossless, int quality,
                      const std::string& icc, const PictureMetadata& metadata) {
    if (image.channels != 3 && image.channels != 4) return lk::err("WebP holds RGB or RGBA pictures only");
    if (image.width > WEBP_MAX_DIMENSION || image.height > WEBP_MAX_DIMENSION)
        return lk::err("the picture is larger than WebP allows");
    WebPConfig config;
    if (!WebPConfigInit(&config)) return lk::err("WebP encoder not available");
    if (lossless) {
        // Level 3 on a scale from 0 (fastest) to 9 (smallest); the quality argument plays no part
        // in this branch.
        WebPConfigLosslessPreset(&config, 3);
        config.exact = 1;  // keep the values under transparent pixels too
    } else {
        WebPConfigPreset(&config, WEBP_PRESET_PHOTO, static_cast<float>(quality));
        config.method = 4;
    }
    config.thread_level = 1;
    PictureGuard g;
    // Set before the import, which allocates by width and height and fills ARGB instead of YUV
    // when this is on. Lossless coding needs ARGB; for lossy coding the encoder converts it
    // itself.
    g.pic.use_argb = 1;
    g.pic.width = image.width;
    g.pic.height = image.height;
    int imported = image.channels == 4
                       ? WebPPictureImportRGBA(&g.pic, image.data, static_cast<int>(image.stride))
                       : WebPPictureImportRGB(&g.pic, image.data, static_cast<int>(image.stride));
    if (!imported) return lk::err("out of memory");
    // The encoder hands its output over in pieces, and WebPMemoryWrite appends each to the writer
    // found in custom_ptr.
    g.pic.writer = WebPMemoryWrite;
    g.pic.custom_ptr = &g.writer;
    if (!WebPEncode(&config, &g.pic)) return lk::err("WebP encoding failed (error " + std::to_string(g.pic.error_code) + ")");

    // This plain encoding is what gets written when there is no metadata; otherwise the assembled
    // container replaces it below.
    std::string bytes(reinterpret_cast<const char*>(g.writer.mem), g.writer.size);
    const std::pair<const char*, const std::string*> chunks[] = {
        {"ICCP", &icc}, {"EXIF", &metadata.exif}, {"XMP ", &metadata.xmp}};
    if (!icc.empty() || !metadata.exif.empty() || !metadata.xmp.empty()) {
        WebPData whole{g.writer.mem, g.writer.size};
        // The 1 asks the mux for its own copy of the data, here and for each chunk set below.
        WebPMux* mux = WebPMuxCreate(&whole, 1);
        if (!mux) return lk::err("the picture's metadata could not be added");
        bool ok = true;
        for (auto [name, data] : chunks) {
            if (data->empty()) continue;
            WebPData chunk{reinterpret_cast<const uint8_t*>(data->data()), data->size()};
            // Once a step fails, ok short-circuits the later ones, yet control still reaches the
            // clean-up, so the mux and the assembled data are released before the error is
            // returned.
            ok = ok && WebPMuxSetChunk(mux, name, &chunk, 1) == WEBP_MUX_OK;
        }
        WebPData assembled{nullptr, 0};
        ok = ok && WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK;
        if (ok) bytes.assign(reinterpret_cast<const char*>(assembled.bytes), assembled.size);
        WebPDataClear(&assembled);
        WebPMuxDelete(mux);
        if (!ok) return lk::err("the picture's metadata could not be added");
    }
    lk::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd || !lk::write_all(fd.get(), bytes.data(), bytes.size())) return lk::err(lk::last_os_error_text());
    return lk::success();
}

}  // namespace lke
