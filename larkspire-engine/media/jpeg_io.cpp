/*
 * Decodes JPEG files into upright gray or RGB pictures with their metadata, and encodes such
 * pictures with the segments they should carry. Reading takes one Decoder through open_decoder,
 * read_header and decode in that order, then converts CMYK to RGB, cleans the metadata and turns
 * the pixels last. Fatal libjpeg errors leave by longjmp, so read_markers, decode and encode each
 * set their own landing point before they call the library. Cleanup on those paths rests on the
 * destructors of Decoder and Encoder, which live in the calling functions.
 */
#include "media/jpeg_io.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include <jpeglib.h>
// after jpeglib.h, which it needs
#include <jerror.h>
#include <lcms2.h>

#include "media/exif_edit.h"
#include "media/exif_orientation.h"
#include "platform/system_error.h"
#include "util/text.h"
#include "platform/parallel_loops.h"

namespace lke {

namespace {

// libjpeg only knows base, and the callbacks cast its address back to the whole struct, so base
// must stay the first member.
struct ErrorManager {
    jpeg_error_mgr base;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    char damage[JMSG_LENGTH_MAX];  // the first warning that says the picture is damaged
    bool decoding = false;
};

// libjpeg does not expect error_exit to return. The text is formatted before the jump, and the
// function that called setjmp must still be running.
void on_error(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    longjmp(err->jump, 1);
}

// Replaces libjpeg's default for the encoder, which would print warnings to stderr.
void quiet(j_common_ptr, int) {}

// libjpeg goes on past missing or broken data (filling grey) and only warns:
// those warnings mean the picture is not whole.
bool is_damage(const jpeg_error_mgr& e) {
    switch (e.msg_code) {
        case JWRN_JPEG_EOF:
        case JWRN_HIT_MARKER:
        case JWRN_MUST_RESYNC:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_ARITH_BAD_CODE:
        case JWRN_BOGUS_PROGRESSION:
            return true;
        case JWRN_EXTRANEOUS_DATA:
            // The message's first number counts the stray bytes and the second is the marker that
            // follows them, so stray bytes before any other marker do count as damage.
            return e.msg_parm.i[1] != 0xD9;  // stray bytes before the end marker harm nothing
        default:
            return false;
    }
}

// Negative levels are warnings, the rest is tracing. Only the first damage is kept; found before
// decoding is set, it is just noted, and read_jpeg looks at it after decode.
void on_message(j_common_ptr cinfo, int level) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    if (level < 0 && err->damage[0] == '\0' && is_damage(err->base)) {
        (*cinfo->err->format_message)(cinfo, err->damage);
        // the picture is refused: decoding on would only fill the rest of its
        // declared size with grey, which a small file can make huge
        if (err->decoding) {
            std::memcpy(err->message, err->damage, sizeof err->message);
            longjmp(err->jump, 1);
        }
    }
}

// cinfo keeps a pointer to err once open_decoder has run, so a Decoder must stay where it is. The
// destructor runs on every way out, also after a longjmp into read_markers or decode.
struct Decoder {
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    FILE* file = nullptr;
    bool created = false;
    std::vector<JSAMPROW> rows;
    Image raw;
    PictureMetadata metadata;  // read with the header: the segments go when decoding ends
    ~Decoder() {
        if (created) jpeg_destroy_decompress(&cinfo);
        if (file) std::fclose(file);
    }
};

lk::Status open_decoder(Decoder& d, const std::filesystem::path& path) {
    d.file = std::fopen(path.c_str(), "rbe");
    if (!d.file) return lk::err("The picture could not be opened: " + lk::last_os_error_text());
    // jpeg_std_error fills in every handler, so ours have to be set after it, and all of this
    // before the decompressor is created, which can already fail.
    d.cinfo.err = jpeg_std_error(&d.err.base);
    d.err.base.error_exit = on_error;
    d.err.base.emit_message = on_message;
    return lk::success();
}

// substr stops at the end of s, so a body shorter than the prefix simply does not match.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// What the picture's segments say about it (the colour profile is read apart).
PictureMetadata metadata_of(jpeg_decompress_struct& cinfo) {
    PictureMetadata m;
    bool extended_xmp = false, extra_pictures = false, thumbnail = false;
    std::vector<std::string> others;
    for (jpeg_saved_marker_ptr mk = cinfo.marker_list; mk; mk = mk->next) {
        std::string_view body(reinterpret_cast<const char*>(mk->data), mk->data_length);
        const int app = static_cast<int>(mk->marker) - JPEG_APP0;
        if (mk->marker == JPEG_COM) {
            m.comments.emplace_back(body);
        } else if (app == 1 && starts_with(body, std::string_view("Exif\0\0", 6))) {
            // The first EXIF segment that yields data wins; for XMP below, a later segment
            // replaces an earlier one.
            if (m.exif.empty()) m.exif = std::string(exif_tiff(body));
        } else if (app == 1 && starts_with(body, std::string_view("http://ns.adobe.com/xap/1.0/\0", kXmpNameBytes))) {
            m.xmp = std::string(body.substr(kXmpNameBytes));
        } else if (app == 1 && starts_with(body, "http://ns.adobe.com/xmp/extension/")) {
            extended_xmp = true;
        } else if (app == 13 && starts_with(body, std::string_view("Photoshop 3.0\0", 14))) {
            // A long Photoshop block is split over several segments, each repeating the 14-byte
            // name; dropping the names and joining the rest in file order restores it.
            m.iptc += body.substr(14);
        } else if (app == 2 && starts_with(body, std::string_view("MPF\0", 4))) {
            extra_pictures = true;
        } else if (app == 0 && starts_with(body, "JFXX")) {
            thumbnail = true;
        } else if ((app == 2 && starts_with(body, "ICC_PROFILE")) || (app == 0 && starts_with(body, "JFIF")) ||
                   (app == 14 && starts_with(body, "Adobe"))) {
            // the profile, and how the file itself is coded: written anew
        } else {
            // Names an unknown block for the user by its leading printable characters, at most 16:
            // an APP3 body starting with "Meta" and a zero byte becomes APP3 "Meta", one starting
            // with a binary byte just APP3. Repeated names are listed once.
            std::string name = "APP" + std::to_string(app);
            std::size_t id = 0;
            while (id < body.size() && id < 16 && body[id] >= 0x20 && body[id] < 0x7F) ++id;
            if (id > 0) name += " \"" + std::string(body.substr(0, id)) + "\"";
            if (std::find(others.begin(), others.end(), name) == others.end()) others.push_back(name);
        }
    }
    // Without a JFIF marker libjpeg still fills the density fields with defaults, so the flag is
    // what shows that they came from the file.
    if (cinfo.saw_JFIF_marker && cinfo.X_density > 0 && cinfo.Y_density > 0) {
        m.density_unit = cinfo.density_unit;
        m.density_x = cinfo.X_density;
        m.density_y = cinfo.Y_density;
    }
    if (extended_xmp) m.left_out.push_back("The picture's extended XMP data was left out.");
    if (extra_pictures) m.left_out.push_back("The extra pictures stored in the JPEG were left out.");
    if (thumbnail) m.left_out.push_back("The JFIF thumbnail (a small copy of the unprotected picture) was left out.");
    if (!others.empty()) m.left_out.push_back("The picture's other data blocks (" + listed(others) + ") were left out.");
    return m;
}

// From the first EXIF segment: an XMP segment, also APP1, may come before it.
int orientation_of(jpeg_decompress_struct& cinfo) {
    // The first EXIF segment decides, even when it has no readable orientation and so gives 1.
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
        std::string_view body(reinterpret_cast<const char*>(m->data), m->data_length);
        if (m->marker == JPEG_APP0 + 1 && starts_with(body, std::string_view("Exif\0\0", kExifNameBytes)))
            return exif_orientation(body);
    }
    return 1;
}

// Nothing with a destructor is made between setjmp and a possible longjmp.
bool read_markers(Decoder& d) {
    if (setjmp(d.err.jump)) return false;
    jpeg_create_decompress(&d.cinfo);
    // Set only after creation succeeded, so the destructor never destroys a decompressor that was
    // not made.
    d.created = true;
    jpeg_stdio_src(&d.cinfo, d.file);
    // libjpeg drops these segments unless asked to keep them before the header is read. 0xFFFF
    // exceeds the longest possible body, so none is cut short. The colour profile is later put
    // together from the saved APP2 segments too.
    for (int app = 0; app < 16; ++app) jpeg_save_markers(&d.cinfo, JPEG_APP0 + app, 0xFFFF);
    jpeg_save_markers(&d.cinfo, JPEG_COM, 0xFFFF);
    jpeg_read_header(&d.cinfo, TRUE);
    return true;
}

// The strings and vectors are built here, outside read_markers, where no setjmp is in force that a
// jump could use to skip their destructors.
bool read_header(Decoder& d, int& orientation) {
    if (!read_markers(d)) return false;
    orientation = orientation_of(d.cinfo);
    d.metadata = metadata_of(d.cinfo);
    return true;
}

bool decode(Decoder& d, bool& cmyk, bool& too_large, std::string& icc) {
    // A new landing point is needed, because the one set in read_markers died when that function
    // returned.
    if (setjmp(d.err.jump)) return false;
    // Checked before decompression starts and takes memory. The product is made in double, as two
    // 16-bit sides can overflow an int; 20000 x 10000 is exactly the limit and still passes.
    if (static_cast<double>(d.cinfo.image_width) * d.cinfo.image_height > kMaxPicturePixels) {
        too_large = true;
        return false;
    }
    JOCTET* profile = nullptr;
    unsigned int profile_len = 0;
    // The library allocates the profile with malloc and leaves it to us to free.
    if (jpeg_read_icc_profile(&d.cinfo, &profile, &profile_len) && profile) {
        icc.assign(reinterpret_cast<const char*>(profile), profile_len);
        free(profile);
    }
    // libjpeg turns YCCK into CMYK but neither into RGB, so both come out as four inks and
    // read_jpeg converts them afterwards.
    cmyk = d.cinfo.jpeg_color_space == JCS_CMYK || d.cinfo.jpeg_color_space == JCS_YCCK;
    if (cmyk) d.cinfo.out_color_space = JCS_CMYK;
    else if (d.cinfo.jpeg_color_space == JCS_GRAYSCALE) d.cinfo.out_color_space = JCS_GRAYSCALE;
    else d.cinfo.out_color_space = JCS_RGB;
    // Must come before the start call, which for a progressive file already reads all the scans:
    // from here on the first damage ends the decoding.
    d.err.decoding = true;
    jpeg_start_decompress(&d.cinfo);
    int w = static_cast<int>(d.cinfo.output_width), h = static_cast<int>(d.cinfo.output_height);
    int c = d.cinfo.output_components;
    d.raw.width = w, d.raw.height = h, d.raw.channels = c;
    // The buffer belongs to the Decoder, not to this function, so a longjmp cannot leak it. Its
    // values stay unwritten until the rows below arrive.
    d.raw.pixels.resize(static_cast<std::size_t>(w) * h * c);
    while (d.cinfo.output_scanline < d.cinfo.output_height) {
        JSAMPROW row = d.raw.row(static_cast<int>(d.cinfo.output_scanline));
        // Writes straight into the picture, whose packed rows match libjpeg's output, and moves
        // output_scanline on, which ends the loop.
        jpeg_read_scanlines(&d.cinfo, &row, 1);
    }
    jpeg_finish_decompress(&d.cinfo);
    return true;
}

// sRGB through the CMYK picture's own profile; none when the profile is not
// a CMYK one Little CMS can use.
std::optional<Image> cmyk_through_profile(const Image& src, bool inverted, const std::string& icc) {
    cmsHPROFILE cmyk = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
    if (!cmyk) return std::nullopt;
    std::optional<Image> out;
    // An RGB or gray profile cannot describe four inks; out then stays empty and the caller falls
    // back on cmyk_to_rgb.
    if (cmsGetColorSpace(cmyk) == cmsSigCmykData) {
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        // one transform shared by every thread: it keeps no cache between calls
        cmsHTRANSFORM t = cmsCreateTransform(cmyk, inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8, srgb, TYPE_RGB_8,
                                             INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
        if (t) {
            out = Image(src.width, src.height, 3);
            // Each row is converted on its own into its own output row, so the threads need no
            // lock.
            lk::parallel_ranges(static_cast<std::size_t>(src.height), 64, [&](std::size_t y0, std::size_t y1) {
                for (std::size_t y = y0; y < y1; ++y)
                    cmsDoTransform(t, src.row(static_cast<int>(y)), out->row(static_cast<int>(y)),
                                   static_cast<cmsUInt32Number>(src.width));
            });
            cmsUInt32Number bytes = 0;
            // The first call, without a buffer, only asks for the size. The sRGB profile goes with
            // the result because the CMYK one no longer fits its pixels.
            if (cmsSaveProfileToMem(srgb, nullptr, &bytes) && bytes > 0) {
                out->icc.resize(bytes);
                cmsSaveProfileToMem(srgb, out->icc.data(), &bytes);
            }
            cmsDeleteTransform(t);
        }
        cmsCloseProfile(srgb);
    }
    cmsCloseProfile(cmyk);
    return out;
}

// Plain formula for pictures without a usable profile: each colour is its light times the light
// black lets through. Inks (0, 127, 255, 55) that are not inverted become (255, 128, 0, 200) and
// give RGB (200, 100, 0). The result carries no profile.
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

// Closes the file when encoding fails; on success write_jpeg takes the file out first to check the
// closing itself.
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

// Splits data over as many segments as it needs and repeats the name in each. With a 14-byte name
// 65519 bytes fit, so 100000 bytes become 65519 and 34481. Empty data writes no segment.
void write_segments(j_compress_ptr c, int marker, std::string_view name, std::string_view data) {
    const std::size_t room = kJpegSegmentBytes - name.size();
    for (std::size_t at = 0; at < data.size(); at += room) {
        std::string body(name);
        body += data.substr(at, room);
        jpeg_write_marker(c, marker, reinterpret_cast<const JOCTET*>(body.data()), static_cast<unsigned int>(body.size()));
    }
}

bool encode(Encoder& e, const ImageView& image, int quality, const std::string& icc, const PictureMetadata& meta) {
    if (setjmp(e.err.jump)) return false;
    jpeg_create_compress(&e.cinfo);
    e.created = true;
    jpeg_stdio_dest(&e.cinfo, e.file);
    e.cinfo.image_width = static_cast<JDIMENSION>(image.width);
    e.cinfo.image_height = static_cast<JDIMENSION>(image.height);
    e.cinfo.input_components = image.channels;
    e.cinfo.in_color_space = image.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // Needs the input colour space set above, and overwrites the quality, sampling and density
    // settings, so those have to follow it.
    jpeg_set_defaults(&e.cinfo);
    jpeg_set_quality(&e.cinfo, quality, TRUE);
    // Builds Huffman tables for this very picture: a smaller file for an extra pass over the data.
    e.cinfo.optimize_coding = TRUE;
    for (int i = 0; i < e.cinfo.num_components; ++i) {
        // The default for colour pictures samples brightness 2x2 and so halves the colour detail
        // both ways; equal factors keep it whole.
        e.cinfo.comp_info[i].h_samp_factor = 1;
        e.cinfo.comp_info[i].v_samp_factor = 1;
    }
    // The JFIF fields hold 16 bits; a density that is missing or does not fit leaves the library's
    // defaults.
    if (meta.density_x > 0 && meta.density_y > 0 && meta.density_x <= 0xFFFF && meta.density_y <= 0xFFFF) {
        e.cinfo.density_unit = static_cast<UINT8>(meta.density_unit);
        e.cinfo.X_density = static_cast<UINT16>(meta.density_x);
        e.cinfo.Y_density = static_cast<UINT16>(meta.density_y);
    }
    // Segments can only be written between this call and the first scanline, so the order of the
    // steps below matters.
    jpeg_start_compress(&e.cinfo, TRUE);
    // EXIF and XMP fit one segment each (the caller leaves out what does not)
    if (!meta.exif.empty() && meta.exif.size() + kExifNameBytes <= kJpegSegmentBytes)
        write_segments(&e.cinfo, JPEG_APP0 + 1, std::string_view("Exif\0\0", kExifNameBytes), meta.exif);
    // The name is 28 characters and a zero byte, which leaves 65504 bytes for the XMP data.
    if (!meta.xmp.empty() && meta.xmp.size() + kXmpNameBytes <= kJpegSegmentBytes)
        write_segments(&e.cinfo, JPEG_APP0 + 1, std::string_view("http://ns.adobe.com/xap/1.0/\0", kXmpNameBytes), meta.xmp);
    // The library splits and numbers the profile's segments itself, so this does not go through
    // write_segments.
    if (!icc.empty())
        jpeg_write_icc_profile(&e.cinfo, reinterpret_cast<const JOCTET*>(icc.data()),
                               static_cast<unsigned int>(icc.size()));
    if (!meta.iptc.empty()) write_segments(&e.cinfo, JPEG_APP0 + 13, std::string_view("Photoshop 3.0\0", 14), meta.iptc);
    for (const std::string& c : meta.comments) write_segments(&e.cinfo, JPEG_COM, "", c);
    while (e.cinfo.next_scanline < e.cinfo.image_height) {
        // libjpeg's interface takes non-const rows but only reads them here. Going through row()
        // lets the view have padding between rows.
        JSAMPROW row = const_cast<JSAMPROW>(image.row(static_cast<int>(e.cinfo.next_scanline)));
        jpeg_write_scanlines(&e.cinfo, &row, 1);
    }
    jpeg_finish_compress(&e.cinfo);
    return true;
}

}  // namespace

// Decodes no pixels and applies no size limit. A picture stored as 4000 x 3000 with orientation 6
// is reported as 3000 x 4000.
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
    // Catches damage noted while the header was read, which does not stop the decoding.
    if (d.err.damage[0]) return lk::err(std::string("The JPEG picture is damaged or incomplete (") + d.err.damage + ").");
    if (out.was_cmyk) {
        // Adobe's CMYK JPEGs store their inks inverted
        std::optional<Image> managed = icc.empty() ? std::nullopt : cmyk_through_profile(d.raw, d.cinfo.saw_Adobe_marker, icc);
        out.converted_by_profile = managed.has_value();
        out.image = managed ? std::move(*managed) : cmyk_to_rgb(d.raw, d.cinfo.saw_Adobe_marker);
    } else {
        // Gray and RGB pixels keep their values, so the source's own profile still describes them.
        out.image = std::move(d.raw);
        out.image.icc = std::move(icc);
    }
    out.metadata = std::move(d.metadata);
    // Orientations above 1 are just those for which apply_orientation below moves pixels, so
    // metadata and picture stay in step.
    clean_metadata(out.metadata, orientation > 1);
    out.image = apply_orientation(std::move(out.image), orientation);
    return out;
}

lk::Status write_jpeg(const std::filesystem::path& path, const ImageView& image, int quality, const std::string& icc,
                      const PictureMetadata& metadata) {
    // Checked before the file is opened, so a refused picture does not empty an existing file.
    if (image.channels != 1 && image.channels != 3) return lk::err("JPEG holds gray or RGB pictures only");
    Encoder e;
    e.file = std::fopen(path.c_str(), "wbe");
    if (!e.file) return lk::err(lk::last_os_error_text());
    e.cinfo.err = jpeg_std_error(&e.err.base);
    e.err.base.error_exit = on_error;
    e.err.base.emit_message = quiet;
    if (!encode(e, image, quality, icc, metadata)) return lk::err(e.err.message);
    FILE* f = e.file;
    // Taken from the Encoder so that its destructor does not close the file a second time.
    e.file = nullptr;
    // Buffered data may reach the disk only now, so a full disk can first show here. fclose runs
    // even when the flush failed, and either failure is reported.
    bool flushed = std::fflush(f) == 0;
    if (std::fclose(f) != 0 || !flushed) return lk::err(lk::last_os_error_text());
    return lk::success();
}

}  // namespace lke
