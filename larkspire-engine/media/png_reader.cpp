#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <optional>
#include <unistd.h>
#include <vector>

#include <png.h>
#include <zlib.h>

#include "platform/fd_io.h"
#include "util/text.h"

#include "media/exif_edit.h"
#include "media/tags.h"
#include "media/xmp_edit.h"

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

// libpng takes a chunk's declared length before it reads the chunk, and the
// length comes from the file: no chunk it keeps (a text, a profile, EXIF,
// also once inflated) may ask for more than this.
constexpr png_alloc_size_t kChunkBytes = 16 << 20;

// Its own limit only warns, and then it takes the length all the same, so its
// memory is refused past a ceiling too: it then skips the chunk in small
// reads. The rows of the widest picture it accepts (a million pixels of 8
// bytes) fit below.
constexpr png_alloc_size_t kLibpngBlockBytes = 2 * kChunkBytes;

png_voidp bounded_malloc(png_structp, png_alloc_size_t bytes) {
    return bytes <= kLibpngBlockBytes ? std::malloc(bytes) : nullptr;
}

void bounded_free(png_structp, png_voidp p) { std::free(p); }

lk::Status open_png(PngState& st, const std::filesystem::path& path) {
    st.file = std::fopen(path.c_str(), "rbe");
    if (!st.file) return lk::err("The picture could not be opened: " + lk::last_os_error_text());
    st.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &st, on_error, on_warning, nullptr, bounded_malloc,
                                      bounded_free);
    if (!st.png) return lk::err("The picture could not be read: out of memory.");
    st.info = png_create_info_struct(st.png);
    if (!st.info) return lk::err("The picture could not be read: out of memory.");
    png_set_chunk_malloc_max(st.png, kChunkBytes);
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

namespace {

// zlib data inflated; nothing when it is damaged or would inflate past limit bytes.
std::optional<std::string> inflated(std::string_view packed, std::size_t limit) {
    std::string out;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return std::nullopt;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    z.avail_in = static_cast<uInt>(packed.size());
    char buf[16384];
    int rc;
    do {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(buf, sizeof buf - z.avail_out);
    } while (rc == Z_OK && out.size() <= limit);
    inflateEnd(&z);
    if (rc != Z_STREAM_END || out.size() > limit) return std::nullopt;
    return out;
}

// The text of a tEXt, zTXt or iTXt chunk (after its keyword), inflated when
// it is compressed; nothing when it cannot be read.
std::optional<std::string> chunk_text(std::string_view type, std::string_view data, std::size_t limit) {
    const auto k = data.find('\0');
    if (k == std::string_view::npos) return std::nullopt;
    if (type == "tEXt") return std::string(data.substr(k + 1));
    // zTXt: the method (0, deflate), then the text
    if (type == "zTXt") return data.size() < k + 2 || data[k + 1] != 0 ? std::nullopt : inflated(data.substr(k + 2), limit);
    // iTXt: whether it is compressed, the method, a language, a translated keyword, then the text
    if (data.size() < k + 3) return std::nullopt;
    const bool compressed = data[k + 1] != 0;
    const auto lang = data.find('\0', k + 3);
    const auto translated = lang == std::string_view::npos ? lang : data.find('\0', lang + 1);
    if (translated == std::string_view::npos) return std::nullopt;
    const std::string_view text = data.substr(translated + 1);
    return compressed ? inflated(text, limit) : std::string(text);
}

}  // namespace

PictureMetadata read_png_metadata(const std::filesystem::path& path) {
    PictureMetadata m;
    lk::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return m;
    struct stat file;
    char signature[8];
    if (::fstat(fd.get(), &file) != 0 || lk::read_full(fd.get(), signature, 8) != 8) return m;
    std::uint64_t left = static_cast<std::uint64_t>(file.st_size) - 8;
    std::vector<std::string> dropped;
    bool animated = false;
    for (;;) {
        unsigned char head[8];
        if (left < 12 || lk::read_full(fd.get(), head, 8) != 8) break;
        const std::uint32_t length = static_cast<std::uint32_t>(head[0]) << 24 | head[1] << 16 | head[2] << 8 | head[3];
        const std::string type(reinterpret_cast<char*>(head + 4), 4);
        if (type == "IEND") break;
        // the length comes from the file: one that runs past its end is damage, not a size to take
        if (length > left - 12) break;
        left -= 12 + static_cast<std::uint64_t>(length);
        const bool wanted = one_of(type, {"tEXt", "zTXt", "iTXt", "tIME", "pHYs", "sRGB", "gAMA", "cHRM", "sCAL",
                                          "oFFs", "pCAL", "eXIf"}) &&
                            length <= kChunkBytes;
        if (!wanted) {
            // the pixels' own chunks are read by libpng; any other ancillary one is named
            if (!one_of(type, {"IHDR", "PLTE", "IDAT", "tRNS", "iCCP"})) {
                if (one_of(type, {"acTL", "fcTL", "fdAT"})) animated = true;
                else if (std::find(dropped.begin(), dropped.end(), type) == dropped.end()) dropped.push_back(type);
            }
            if (::lseek(fd.get(), static_cast<off_t>(length) + 4, SEEK_CUR) < 0) break;
            continue;
        }
        std::string whole(reinterpret_cast<char*>(head), 8);
        whole.resize(8 + static_cast<std::size_t>(length) + 4);
        if (lk::read_full(fd.get(), whole.data() + 8, length + 4) != static_cast<long>(length + 4)) break;
        std::string_view data(whole.data() + 8, length);
        if (type == "eXIf") {
            if (m.exif.empty()) m.exif = std::string(exif_tiff(data));
            continue;
        }
        if (!one_of(type, {"tEXt", "zTXt", "iTXt"})) {
            m.png_chunks.push_back(std::move(whole));
            continue;
        }
        const std::string keyword(data.substr(0, data.find('\0')));
        if (keyword == "XML:com.adobe.xmp") {
            // XMP in any of the three kinds of text: read and cleaned like any other, never carried as it is
            auto text = chunk_text(type, data, kXmpBytes);
            if (text && m.xmp.empty()) m.xmp = std::move(*text);
            else m.left_out.push_back(text ? "A second XMP packet in the picture was left out."
                                           : "The picture's XMP data could not be read and was left out.");
        } else if (keyword.rfind("Raw profile type", 0) == 0) {
            // other programs' copies of EXIF or IPTC as text: they may hold a location that cannot be taken out
            m.left_out.push_back("The picture's text \"" + keyword + "\" was left out.");
        } else if (is_location_name(keyword)) {
            m.located = true;
        } else {
            m.png_chunks.push_back(std::move(whole));
        }
    }
    if (animated)
        m.left_out.push_back("The animated PNG's other frames were dropped: only its first frame was kept and protected.");
    if (!dropped.empty()) m.left_out.push_back("The picture's PNG chunks " + listed(dropped) + " were left out.");
    return m;
}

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
    out.metadata = read_png_metadata(path);
    return out;
}

}  // namespace lke
