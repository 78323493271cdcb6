#include "media/jpeg_io.h"

#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

#include "media/exif_orientation.h"
#include "platform/system_error.h"

namespace lke {

namespace {

struct ErrorManager {
    jpeg_error_mgr base;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void on_error(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    longjmp(err->jump, 1);
}

void quiet(j_common_ptr, int) {}

struct Decoder {
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    FILE* file = nullptr;
    bool created = false;
    std::vector<JSAMPROW> rows;
    Image raw;
    ~Decoder() {
        if (created) jpeg_destroy_decompress(&cinfo);
        if (file) std::fclose(file);
    }
};

lk::Status open_decoder(Decoder& d, const std::filesystem::path& path) {
    d.file = std::fopen(path.c_str(), "rbe");
    if (!d.file) return lk::err("The picture could not be opened: " + lk::last_os_error_text());
    d.cinfo.err = jpeg_std_error(&d.err.base);
    d.err.base.error_exit = on_error;
    d.err.base.emit_message = quiet;
    return lk::success();
}

int orientation_of(jpeg_decompress_struct& cinfo) {
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 1)
            return exif_orientation(std::string_view(reinterpret_cast<const char*>(m->data), m->data_length));
    return 1;
}

// Nothing with a destructor is made between setjmp and a possible longjmp.
bool read_header(Decoder& d, int& orientation) {
    if (setjmp(d.err.jump)) return false;
    jpeg_create_decompress(&d.cinfo);
    d.created = true;
    jpeg_stdio_src(&d.cinfo, d.file);
    jpeg_save_markers(&d.cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&d.cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&d.cinfo, TRUE);
    orientation = orientation_of(d.cinfo);
    return true;
}

bool decode(Decoder& d, bool& cmyk, bool& too_large, std::string& icc) {
    if (setjmp(d.err.jump)) return false;
    if (static_cast<double>(d.cinfo.image_width) * d.cinfo.image_height > kMaxPicturePixels) {
        too_large = true;
        return false;
    }
    JOCTET* profile = nullptr;
    unsigned int profile_len = 0;
    if (jpeg_read_icc_profile(&d.cinfo, &profile, &profile_len) && profile) {
        icc.assign(reinterpret_cast<const char*>(profile), profile_len);
        free(profile);
    }
    cmyk = d.cinfo.jpeg_color_space == JCS_CMYK || d.cinfo.jpeg_color_space == JCS_YCCK;
    if (cmyk) d.cinfo.out_color_space = JCS_CMYK;
    else if (d.cinfo.jpeg_color_space == JCS_GRAYSCALE) d.cinfo.out_color_space = JCS_GRAYSCALE;
    else d.cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d.cinfo);
    int w = static_cast<int>(d.cinfo.output_width), h = static_cast<int>(d.cinfo.output_height);
    int c = d.cinfo.output_components;
    d.raw.width = w, d.raw.height = h, d.raw.channels = c;
    d.raw.pixels.resize(static_cast<std::size_t>(w) * h * c);
    while (d.cinfo.output_scanline < d.cinfo.output_height) {
        JSAMPROW row = d.raw.row(static_cast<int>(d.cinfo.output_scanline));
        jpeg_read_scanlines(&d.cinfo, &row, 1);
    }
    jpeg_finish_decompress(&d.cinfo);
    return true;
}

Image cmyk_to_rgb(const Image& src, bool inverted) {
    Image out(src.width, src.height, 3);
    const std::uint8_t* p = src.pixels.data();
    std::uint8_t* q = out.pixels.data();
    for (std::size_t i = 0; i < static_cast<std::size_t>(src.width) * src.height; ++i, p += 4, q += 3) {
        int c = p[0], m = p[1], y = p[2], k = p[3];
        if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
        q[0] = static_cast<std::uint8_t>(c * k / 255);
        q[1] = static_cast<std::uint8_t>(m * k / 255);
        q[2] = static_cast<std::uint8_t>(y * k / 255);
    }
    return out;
}

struct Encoder {
    jpeg_compress_struct cinfo{};
    ErrorManager err{};
    FILE* file = nullptr;
    bool created = false;
    ~Encoder() {
        if (created) jpeg_destroy_compress(&cinfo);
        if (file) std::fclose(file);
    }
};

bool encode(Encoder& e, const ImageView& image, int quality, const std::string& icc) {
    if (setjmp(e.err.jump)) return false;
    jpeg_create_compress(&e.cinfo);
    e.created = true;
    jpeg_stdio_dest(&e.cinfo, e.file);
    e.cinfo.image_width = static_cast<JDIMENSION>(image.width);
    e.cinfo.image_height = static_cast<JDIMENSION>(image.height);
    e.cinfo.input_components = image.channels;
    e.cinfo.in_color_space = image.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&e.cinfo);
    jpeg_set_quality(&e.cinfo, quality, TRUE);
    e.cinfo.optimize_coding = TRUE;
    for (int i = 0; i < e.cinfo.num_components; ++i) {
        e.cinfo.comp_info[i].h_samp_factor = 1;
        e.cinfo.comp_info[i].v_samp_factor = 1;
    }
    jpeg_start_compress(&e.cinfo, TRUE);
    if (!icc.empty())
        jpeg_write_icc_profile(&e.cinfo, reinterpret_cast<const JOCTET*>(icc.data()),
                               static_cast<unsigned int>(icc.size()));
    while (e.cinfo.next_scanline < e.cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(image.row(static_cast<int>(e.cinfo.next_scanline)));
        jpeg_write_scanlines(&e.cinfo, &row, 1);
    }
    jpeg_finish_compress(&e.cinfo);
    return true;
}

}  // namespace

lk::Result<PictureHeader> read_jpeg_header(const std::filesystem::path& path) {
    Decoder d;
    if (auto s = open_decoder(d, path); !s) return lk::err(s.error());
    int orientation = 1;
    if (!read_header(d, orientation)) return lk::err(std::string("The JPEG picture is damaged (") + d.err.message + ").");
    PictureHeader h{static_cast<int>(d.cinfo.image_width), static_cast<int>(d.cinfo.image_height)};
    if (orientation_swaps_sides(orientation)) std::swap(h.width, h.height);
    return h;
}

lk::Result<DecodedJpeg> read_jpeg(const std::filesystem::path& path) {
    Decoder d;
    if (auto s = open_decoder(d, path); !s) return lk::err(s.error());
    int orientation = 1;
    if (!read_header(d, orientation)) return lk::err(std::string("The JPEG picture is damaged (") + d.err.message + ").");
    DecodedJpeg out;
    bool too_large = false;
    std::string icc;
    if (!decode(d, out.was_cmyk, too_large, icc)) {
        if (too_large) return lk::err(kPictureTooLarge);
        return lk::err(std::string("The JPEG picture is damaged or incomplete (") + d.err.message + ").");
    }
    if (out.was_cmyk) {
        out.image = cmyk_to_rgb(d.raw, d.cinfo.saw_Adobe_marker);
        // a CMYK profile does not describe the RGB values made here
    } else {
        out.image = std::move(d.raw);
        out.image.icc = std::move(icc);
    }
    out.image = apply_orientation(std::move(out.image), orientation);
    return out;
}

lk::Status write_jpeg(const std::filesystem::path& path, const ImageView& image, int quality, const std::string& icc) {
    if (image.channels != 1 && image.channels != 3) return lk::err("JPEG holds gray or RGB pictures only");
    Encoder e;
    e.file = std::fopen(path.c_str(), "wbe");
    if (!e.file) return lk::err(lk::last_os_error_text());
    e.cinfo.err = jpeg_std_error(&e.err.base);
    e.err.base.error_exit = on_error;
    e.err.base.emit_message = quiet;
    if (!encode(e, image, quality, icc)) return lk::err(e.err.message);
    FILE* f = e.file;
    e.file = nullptr;
    bool flushed = std::fflush(f) == 0;
    if (std::fclose(f) != 0 || !flushed) return lk::err(lk::last_os_error_text());
    return lk::success();
}

}  // namespace lke
