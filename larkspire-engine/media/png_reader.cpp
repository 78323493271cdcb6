#include <csetjmp>
#include <cstdio>
#include <vector>

#include <png.h>

#include "media/png_io.h"
#include "platform/system_error.h"

namespace lke {

namespace {

struct PngState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    FILE* file = nullptr;
    std::string error;
    std::vector<png_bytep> rows;
    ~PngState() {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        if (file) std::fclose(file);
    }
};

void on_error(png_structp png, png_const_charp message) {
    auto* state = static_cast<PngState*>(png_get_error_ptr(png));
    state->error = message ? message : "unknown error";
    longjmp(png_jmpbuf(png), 1);
}

void on_warning(png_structp, png_const_charp) {}

lk::Status open_png(PngState& st, const std::filesystem::path& path) {
    st.file = std::fopen(path.c_str(), "rbe");
    if (!st.file) return lk::err("The picture could not be opened: " + lk::last_os_error_text());
    st.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &st, on_error, on_warning);
    if (!st.png) return lk::err("The picture could not be read: out of memory.");
    st.info = png_create_info_struct(st.png);
    if (!st.info) return lk::err("The picture could not be read: out of memory.");
    return lk::success();
}

// Everything libpng may jump out of lives in the caller; nothing here needs a destructor.
bool read_info(PngState& st, PictureHeader& header) {
    if (setjmp(png_jmpbuf(st.png))) return false;
    png_init_io(st.png, st.file);
    png_read_info(st.png, st.info);
    header.width = static_cast<int>(png_get_image_width(st.png, st.info));
    header.height = static_cast<int>(png_get_image_height(st.png, st.info));
    return true;
}

bool read_pixels(PngState& st, DecodedPng& out, bool& too_large) {
    if (setjmp(png_jmpbuf(st.png))) return false;
    png_init_io(st.png, st.file);
    png_read_info(st.png, st.info);
    png_uint_32 w = png_get_image_width(st.png, st.info), h = png_get_image_height(st.png, st.info);
    if (static_cast<double>(w) * h > kMaxPicturePixels) {
        too_large = true;
        return false;
    }
    out.reduced_from_16_bit = png_get_bit_depth(st.png, st.info) == 16;
    png_set_expand(st.png);
    png_set_scale_16(st.png);
    png_set_interlace_handling(st.png);
    png_read_update_info(st.png, st.info);
    png_charp name;
    int compression;
    png_bytep profile;
    png_uint_32 profile_len;
    if (png_get_iCCP(st.png, st.info, &name, &compression, &profile, &profile_len) && profile_len > 0)
        out.image.icc.assign(reinterpret_cast<const char*>(profile), profile_len);
    int channels = png_get_channels(st.png, st.info);
    out.image.width = static_cast<int>(w);
    out.image.height = static_cast<int>(h);
    out.image.channels = channels;
    out.image.pixels.resize(static_cast<std::size_t>(w) * h * channels);
    st.rows.resize(h);
    for (png_uint_32 y = 0; y < h; ++y) st.rows[y] = out.image.row(static_cast<int>(y));
    png_read_image(st.png, st.rows.data());
    png_read_end(st.png, nullptr);
    return true;
}

}  // namespace

lk::Result<PictureHeader> read_png_header(const std::filesystem::path& path) {
    PngState st;
    if (auto s = open_png(st, path); !s) return lk::err(s.error());
    PictureHeader header;
    if (!read_info(st, header)) return lk::err("The PNG picture is damaged (" + st.error + ").");
    return header;
}

lk::Result<DecodedPng> read_png(const std::filesystem::path& path) {
    PngState st;
    if (auto s = open_png(st, path); !s) return lk::err(s.error());
    DecodedPng out;
    bool too_large = false;
    if (!read_pixels(st, out, too_large)) {
        if (too_large) return lk::err(kPictureTooLarge);
        return lk::err("The PNG picture is damaged or incomplete (" + st.error + ").");
    }
    return out;
}

}  // namespace lke
