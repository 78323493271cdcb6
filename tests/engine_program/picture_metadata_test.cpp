// What a picture says about itself comes along to the protected copy
// (camera, date, artist, copyright, profile, resolution, texts), checked with
// readers other than the engine's: exiftool, libexif, libjpeg, libpng and
// libwebp. Location never comes along, wherever it stood, nor the EXIF
// thumbnail of the unprotected picture.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include <jpeglib.h>
#include <lcms2.h>
#include <libexif/exif-data.h>
#include <png.h>
#include <webp/demux.h>
#include <webp/mux.h>

#include "engine_process.h"
#include "media/jpeg_io.h"
#include "media/png_io.h"
#include "media/picture_metadata.h"
#include "media/webp_io.h"
#include "media_fixtures.h"
#include "picture_blocks.h"
#include "support/temp_dir.h"
#include "platform/json.h"

using namespace engine_test;

namespace {

// A little-endian TIFF as cameras write EXIF: the first IFD (camera, date,
// artist, copyright, orientation) links an EXIF IFD and a GPS IFD, and is
// followed by a thumbnail IFD.
class TiffBuilder {
public:
    // One 12-byte table entry before it is laid out. The length of value decides where build puts
    // it: up to 4 bytes go into the entry itself, anything longer goes behind the table and the
    // entry holds its offset.
    struct Entry {
        std::uint16_t tag, type;
        // Counts units of the type, not bytes: a latitude of three rationals has count 3 and a
        // value of 24 bytes.
        std::uint32_t count;
        std::string value;  // little-endian bytes
    };
    // The terminating NUL belongs to the text and is counted, so "LX-1" has count 5 and no longer
    // fits inside its entry, while "N" takes 2 bytes and does.
    static Entry ascii(std::uint16_t tag, const std::string& s) { return {tag, 2, static_cast<std::uint32_t>(s.size() + 1), s + '\0'}; }
    static Entry shorts(std::uint16_t tag, std::uint16_t v) { return {tag, 3, 1, le(v, 2)}; }
    static Entry longs(std::uint16_t tag, std::uint32_t v) { return {tag, 4, 1, le(v, 4)}; }
    // Takes numerator and denominator in turn, so parts must have an even length. {48, 1, 51, 1,
    // 2400, 100} becomes three rationals: 48 degrees, 51 minutes, 24 seconds.
    static Entry rationals(std::uint16_t tag, std::vector<std::uint32_t> parts) {
        std::string v;
        for (auto p : parts) v += le(p, 4);
        return {tag, 5, static_cast<std::uint32_t>(parts.size() / 2), v};
    }
    // Writes the lowest n bytes, lowest first: le(42, 2) gives 2A 00. Higher bytes of v are
    // dropped without notice, so n must be wide enough for the value.
    static std::string le(std::uint32_t v, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
        return s;
    }

    // ifds[0] links ifds[1] (EXIF) and ifds[gps_parent] links ifds[2] (GPS);
    // ifds[3] is the thumbnail's, holding thumb.
    static std::string build(std::vector<std::vector<Entry>> ifds, const std::string& thumb, int gps_parent = 0) {
        // The pointers go in with the value 0 because no offset is known yet. They must be there
        // before the layout is computed, since each one lengthens its table by 12 bytes; filling
        // them in later replaces 4 bytes by 4 and moves nothing. The caller has to pass at least
        // four IFDs, though any of them may be empty.
        ifds[0].push_back(longs(0x8769, 0));
        ifds[gps_parent].push_back(longs(0x8825, 0));
        // TIFF wants the entries of an IFD in ascending tag order. With gps_parent 1 the sort
        // matters: the pointer 0x8825 was appended after 0x9003 and the two sizes, and has to move
        // to the front of the EXIF IFD.
        for (auto& ifd : ifds)
            std::sort(ifd.begin(), ifd.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
        // Added after the sort, so the caller's own thumbnail entries must have tags below 0x0201
        // for the table to stay in order; camera_exif passes only 0x0103.
        ifds[3].push_back(longs(0x0201, 0));
        ifds[3].push_back(longs(0x0202, static_cast<std::uint32_t>(thumb.size())));
        std::vector<std::uint32_t> at(ifds.size());
        // First pass: finds where each IFD starts, counting from behind the 8-byte header. An IFD
        // takes 2 bytes for its entry count, 12 for each entry, 4 for the link to the next IFD,
        // then its long values, each padded to an even length. The writing pass below must follow
        // the same sums, or the pointers miss their targets.
        std::uint32_t offset = 8;
        for (std::size_t i = 0; i < ifds.size(); ++i) {
            at[i] = offset;
            offset += 2 + 12 * static_cast<std::uint32_t>(ifds[i].size()) + 4;
            for (auto& e : ifds[i])
                if (e.value.size() > 4) offset += static_cast<std::uint32_t>(e.value.size() + e.value.size() % 2);
        }
        // The thumbnail comes last, right behind the values of the last IFD.
        const std::uint32_t thumb_at = offset;
        // Now that the offsets are known, the placeholders are replaced. The entries are looked up
        // by tag because the sort may have moved them.
        for (auto& e : ifds[0])
            if (e.tag == 0x8769) e.value = le(at[1], 4);
        for (auto& e : ifds[gps_parent])
            if (e.tag == 0x8825) e.value = le(at[2], 4);
        for (auto& e : ifds[3])
            if (e.tag == 0x0201) e.value = le(thumb_at, 4);
        // Header: the byte order mark for little-endian, the number 42, and the offset of the
        // first IFD, which is 8.
        std::string out = "II" + le(42, 2) + le(at[0], 4);
        for (std::size_t i = 0; i < ifds.size(); ++i) {
            // Where the long values of this IFD begin: just behind its table and the link to the
            // next IFD.
            std::uint32_t data = at[i] + 2 + 12 * static_cast<std::uint32_t>(ifds[i].size()) + 4;
            std::string entries = le(static_cast<std::uint32_t>(ifds[i].size()), 2), values;
            for (auto& e : ifds[i]) {
                entries += le(e.tag, 2) + le(e.type, 2) + le(e.count, 4);
                if (e.value.size() <= 4) {
                    // A short value sits at the start of the 4-byte field and is filled up with
                    // zeros behind it.
                    entries += e.value + std::string(4 - e.value.size(), '\0');
                } else {
                    // The offset counts from the start of the whole block. values already includes
                    // the padding of the earlier ones, so its size is the distance from data to
                    // this value.
                    entries += le(data + static_cast<std::uint32_t>(values.size()), 4);
                    values += e.value;
                    if (values.size() % 2) values.push_back('\0');
                }
            }
            // Only the first IFD links on, to the thumbnail IFD. The EXIF and GPS IFDs are reached
            // through their pointer entries and end their own chains with 0.
            entries += le(i == 0 ? at[3] : 0, 4);
            out += entries + values;
        }
        return out + thumb;
    }
};

// gps_parent: 0 links the location from the first IFD, as cameras do; 1 from the EXIF IFD.
std::string camera_exif(int orientation, int gps_parent = 0) {
    using T = TiffBuilder;
    // With gps_parent 0 the first IFD gets 8 entries: 2 + 96 + 4 bytes of table and 76 of padded
    // values, so the EXIF IFD starts at 8 + 102 + 76 = 186. GPS follows at 248, the thumbnail IFD
    // at 350 and the 206-byte thumbnail at 392, 598 bytes in all. The sizes 96 by 64 match
    // fixture_image; the swap of width and height is tested against them.
    return T::build({{T::ascii(0x010F, "Larkspire Optics"), T::ascii(0x0110, "LX-1"), T::shorts(0x0112, orientation),
                      T::ascii(0x0132, "2024:05:06 07:08:09"), T::ascii(0x013B, "A. Painter"),
                      T::ascii(0x8298, "(c) 2024 A. Painter")},
                     {T::ascii(0x9003, "2024:05:06 07:08:09"), T::longs(0xA002, 96), T::longs(0xA003, 64)},
                     {T::ascii(0x0001, "N"), T::rationals(0x0002, {48, 1, 51, 1, 2400, 100}), T::ascii(0x0003, "E"),
                      T::rationals(0x0004, {2, 1, 21, 1, 300, 100})},
                     {T::shorts(0x0103, 6)}},
                    std::string("\xFF\xD8\xFF\xDB", 4) + std::string(200, '\x42') + "\xFF\xD9", gps_parent);
}

const std::string kXmp =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" "
    "exif:GPSLatitude=\"48,51.24N\" exif:GPSLongitude=\"2,21.3E\"><dc:rights>(c) 2024 A. Painter</dc:rights>"
    "<exif:GPSAltitude>35/1</exif:GPSAltitude></rdf:Description></rdf:RDF></x:xmpmeta>";

// Saved twice: with no buffer the first call only reports the size needed, and the second one
// fills the string made to that size.
std::string srgb_profile() {
    cmsHPROFILE p = cmsCreate_sRGBProfile();
    cmsUInt32Number bytes = 0;
    cmsSaveProfileToMem(p, nullptr, &bytes);
    std::string icc(bytes, '\0');
    cmsSaveProfileToMem(p, icc.data(), &bytes);
    cmsCloseProfile(p);
    return icc;
}

// The engine's picture of the fixture, with metadata to carry.
lke::Image fixture_image() {
    // A pattern with no random part, so that each run protects the same picture. x runs over
    // samples, not pixels: 96 * 3 in a row. The sum wraps at 256, for instance x = 50, y = 1 gives
    // 257 and so 1.
    lke::Image img(96, 64, 3);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 96 * 3; ++x) img.row(y)[x] = static_cast<std::uint8_t>((x * 5 + y * 7) % 256);
    img.icc = srgb_profile();
    return img;
}

// EXIF as libexif reads it: the first IFD's texts, and whether GPS and a thumbnail are there.
struct ExifFacts {
    // Keyed by libexif's tag names, such as "Make". A tag that is not in the block has no key
    // here.
    std::map<std::string, std::string> texts;
    // 0 means that there is no orientation entry; the values EXIF defines start at 1.
    int orientation = 0;
    bool gps = false, thumbnail = false;
};

// Expects the bare TIFF block, without the name a JPEG puts before it. libexif wants that name, so
// it is added here, with its length given because it contains NUL bytes.
ExifFacts read_exif(const std::string& tiff) {
    ExifFacts facts;
    std::string app1 = std::string("Exif\0\0", 6) + tiff;
    // The object is made empty and loaded in a second step so that the option can be cleared in
    // between. With it set, libexif repairs what it loads to fit the specification, and the facts
    // would then partly describe its repairs rather than the bytes in the file.
    ExifData* ed = exif_data_new();
    exif_data_unset_option(ed, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_load_data(ed, reinterpret_cast<const unsigned char*>(app1.data()), static_cast<unsigned>(app1.size()));
    const ExifTag tags[] = {EXIF_TAG_MAKE, EXIF_TAG_MODEL, EXIF_TAG_DATE_TIME, EXIF_TAG_ARTIST, EXIF_TAG_COPYRIGHT};
    for (ExifTag t : tags)
        if (ExifEntry* e = exif_content_get_entry(ed->ifd[EXIF_IFD_0], t)) {
            char buf[256];
            facts.texts[exif_tag_get_name(t)] = exif_entry_get_value(e, buf, sizeof buf);
        }
    // The two raw bytes are read in the byte order the block itself declares, since a written copy
    // need not be little-endian.
    if (ExifEntry* e = exif_content_get_entry(ed->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION))
        facts.orientation = exif_get_short(e->data, exif_data_get_byte_order(ed));
    // The GPS IFD exists in libexif's structure even when the block has none, so it is the number
    // of entries that tells.
    facts.gps = ed->ifd[EXIF_IFD_GPS]->count > 0;
    // The data and size of the ExifData object itself are the thumbnail's.
    facts.thumbnail = ed->size > 0;
    exif_data_unref(ed);
    return facts;
}

// Shared by the tests of all three containers, which first strip the block down to its TIFF part.
// The orientation is left to the caller. An ASSERT here ends only this helper, not the test that
// called it, so the caller goes on after a missing block.
void expect_camera_exif(const std::string& tiff) {
    ASSERT_FALSE(tiff.empty());
    ExifFacts f = read_exif(tiff);
    // A missing tag reads as an empty text through the map's operator, so it shows up as a failed
    // comparison.
    EXPECT_EQ(f.texts["Make"], "Larkspire Optics");
    EXPECT_EQ(f.texts["Model"], "LX-1");
    EXPECT_EQ(f.texts["DateTime"], "2024:05:06 07:08:09");
    EXPECT_EQ(f.texts["Artist"], "A. Painter");
    EXPECT_EQ(f.texts["Copyright"].find("(c) 2024 A. Painter"), 0u) << f.texts["Copyright"];
    EXPECT_FALSE(f.gps) << "location must not come along";
    EXPECT_FALSE(f.thumbnail) << "the thumbnail shows the unprotected picture";
}

struct JpegFacts {
    // Each without the name that introduces it in the JPEG, so the same checks work on blocks
    // taken from PNG or WebP.
    std::string exif, xmp, iptc, icc;
    std::vector<std::string> comments;
    int density_unit = 0, density_x = 0;
};

JpegFacts read_jpeg_markers(const fs::path& path) {
    JpegFacts facts;
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    // The error manager must be in place before the decompressor is created, since creating it can
    // already report an error. The standard one ends the process on a fatal error, so a broken
    // output stops the test program instead of failing one test.
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    FILE* f = std::fopen(path.c_str(), "rb");
    jpeg_stdio_src(&d, f);
    // libjpeg drops application markers and comments unless told to keep them, and it has to be
    // told before the header is read. 0xFFFF is more than a segment can hold, so none is cut
    // short.
    for (int app = 0; app < 16; ++app) jpeg_save_markers(&d, JPEG_APP0 + app, 0xFFFF);
    jpeg_save_markers(&d, JPEG_COM, 0xFFFF);
    jpeg_read_header(&d, TRUE);
    for (jpeg_saved_marker_ptr m = d.marker_list; m; m = m->next) {
        std::string body(reinterpret_cast<char*>(m->data), m->data_length);
        // APP1 is shared by EXIF and XMP, and only the name at the start tells them apart. The
        // EXIF name is 6 bytes long; the XMP name below is 28 characters and a NUL, hence 29.
        if (m->marker == JPEG_APP0 + 1 && body.rfind(std::string("Exif\0\0", 6), 0) == 0) facts.exif = body.substr(6);
        if (m->marker == JPEG_APP0 + 1 && body.rfind("http://ns.adobe.com/xap/1.0/", 0) == 0) facts.xmp = body.substr(29);
        // Skips the 14 bytes of "Photoshop 3.0" and its NUL. Further APP13 segments are appended,
        // because a long block may be split over several of them.
        if (m->marker == JPEG_APP0 + 13) facts.iptc += body.substr(14);
        if (m->marker == JPEG_COM) facts.comments.push_back(body);
    }
    JOCTET* icc = nullptr;
    unsigned int icc_len = 0;
    // libjpeg puts the profile together from the saved APP2 markers, so this depends on the loop
    // above that saves them. The buffer is allocated with malloc and belongs to the caller, and it
    // is freed only when the call has found a profile.
    if (jpeg_read_icc_profile(&d, &icc, &icc_len)) facts.icc.assign(reinterpret_cast<char*>(icc), icc_len), free(icc);
    facts.density_unit = d.density_unit;
    facts.density_x = d.X_density;
    // Frees the list of saved markers too, which is why everything above was copied into strings
    // first.
    jpeg_destroy_decompress(&d);
    std::fclose(f);
    return facts;
}

struct PngFacts {
    std::string exif, icc;
    std::map<std::string, std::string> texts;
    png_uint_32 ppm_x = 0;
    // Stays -1 without a pHYs chunk, which keeps that apart from PNG's own value 0 for an unknown
    // unit.
    int ppm_unit = -1;
    bool time = false, background = false;
};

PngFacts read_png_chunks(const fs::path& path) {
    PngFacts facts;
    FILE* f = std::fopen(path.c_str(), "rb");
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_infop end = png_create_info_struct(png);
    png_init_io(png, f);
    // Reads the file to its end, so texts or a time stored behind the pixels land in info as well.
    // The strings and blocks fetched from info below still belong to libpng and are copied before
    // it is destroyed.
    png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_textp text = nullptr;
    int n = png_get_text(png, info, &text, nullptr);
    // libpng keeps the length of an iTXt text in a field of its own and leaves text_length at 0
    // for it, so whichever is set is used. Texts with the same keyword overwrite each other here,
    // and the last one wins.
    for (int i = 0; i < n; ++i) facts.texts[text[i].key] = std::string(text[i].text, text[i].itxt_length ? text[i].itxt_length : text[i].text_length);
    png_uint_32 exif_len = 0;
    png_bytep exif = nullptr;
    if (png_get_eXIf_1(png, info, &exif_len, &exif)) facts.exif.assign(reinterpret_cast<char*>(exif), exif_len);
    png_charp name;
    int compression;
    png_bytep profile;
    png_uint_32 profile_len;
    if (png_get_iCCP(png, info, &name, &compression, &profile, &profile_len))
        facts.icc.assign(reinterpret_cast<char*>(profile), profile_len);
    png_uint_32 y;
    int unit;
    if (png_get_pHYs(png, info, &facts.ppm_x, &y, &unit)) facts.ppm_unit = unit;
    png_timep t;
    // The getters return a bit flag for the chunk or 0, which as a bool says whether the chunk is
    // there.
    facts.time = png_get_tIME(png, info, &t);
    png_color_16p bg;
    facts.background = png_get_bKGD(png, info, &bg);
    png_destroy_read_struct(&png, &info, &end);
    std::fclose(f);
    return facts;
}

// One run of the engine with fixed settings. format picks the container: "original" keeps the
// input's kind, while "lossless" turns the JPEG of the first test into a PNG. The result holds the
// name of the written file, relative to out, and is what has_warning searches.
Json run_ok(const fs::path& input, const fs::path& out, const std::string& format) {
    return protect_done({{"methods", {"glaze"}}, {"format", format}, {"intensity", 0.03}, {"target", ""}}, input, out);
}

}  // namespace

TEST(PictureMetadata, ACameraJpegKeepsWhatItSaysAndLosesItsLocationAndThumbnail) {
    TempDir dir;
    lke::PictureMetadata meta;
    // Orientation 6 asks for a quarter turn, so this run also covers the case where pixels and
    // EXIF must change together.
    meta.exif = camera_exif(6);
    meta.xmp = kXmp;
    // an IPTC record holding the copyright notice (2:116), padded to an even length
    meta.iptc = std::string("8BIM\x04\x04\0\0\0\0\0\x0f\x1c\x02\x74\0\x0a" "A. Painter\0", 28);
    meta.comments = {"Painted in the morning"};
    // Unit 1 is dots per inch in a JPEG's JFIF header. PNG counts per metre, so the lossless run
    // below has to convert it.
    meta.density_unit = 1;
    meta.density_x = meta.density_y = 300;
    fs::path input = dir / "camera.jpg";
    lke::Image img = fixture_image();
    ASSERT_TRUE(lke::write_jpeg(input, img.view(), 95, img.icc, meta).ok());

    // the same kind: everything comes along, cleaned
    Json done = run_ok(input, dir / "jpeg", "original");
    ASSERT_EQ(done["output"], "protected.jpg");
    EXPECT_TRUE(has_warning(done, "Location data")) << done;
    EXPECT_TRUE(has_warning(done, "EXIF thumbnail")) << done;
    JpegFacts jpeg = read_jpeg_markers(dir / "jpeg" / "protected.jpg");
    expect_camera_exif(jpeg.exif);
    // If the 6 came along, a viewer would turn the picture a second time.
    EXPECT_EQ(read_exif(jpeg.exif).orientation, 1) << "the pixels are already turned";
    EXPECT_NE(jpeg.xmp.find("(c) 2024 A. Painter"), std::string::npos) << jpeg.xmp;
    // One search covers the two attributes and the element, as the names of all three contain
    // "GPS".
    EXPECT_EQ(jpeg.xmp.find("GPS"), std::string::npos) << jpeg.xmp;
    EXPECT_NE(jpeg.iptc.find("\x1c\x02\x74\0\x0a" "A. Painter"), std::string::npos);
    EXPECT_EQ(jpeg.comments, meta.comments);
    // Compared byte for byte: the profile is carried, not made anew.
    EXPECT_EQ(jpeg.icc, img.icc);
    EXPECT_EQ(jpeg.density_unit, 1);
    EXPECT_EQ(jpeg.density_x, 300);

    // PNG: EXIF, XMP, comments, profile and resolution in PNG's own chunks; IPTC named as lost
    done = run_ok(input, dir / "png", "lossless");
    ASSERT_EQ(done["output"], "protected.png");
    EXPECT_TRUE(has_warning(done, "IPTC")) << done;
    PngFacts png = read_png_chunks(dir / "png" / "protected.png");
    expect_camera_exif(png.exif);
    EXPECT_EQ(png.texts["Comment"], "Painted in the morning");
    EXPECT_NE(png.texts["XML:com.adobe.xmp"].find("(c) 2024 A. Painter"), std::string::npos);
    EXPECT_EQ(png.texts["XML:com.adobe.xmp"].find("GPS"), std::string::npos);
    EXPECT_EQ(png.icc, img.icc);
    EXPECT_EQ(png.ppm_unit, PNG_RESOLUTION_METER);
    // 300 dots per inch divided by 0.0254 metres per inch is 11811.02, rounded to a whole number.
    EXPECT_EQ(png.ppm_x, 11811u);  // 300 per inch
}

TEST(PictureMetadata, APngKeepsItsTextsTimeAndResolutionAndNamesWhatItCannotKeep) {
    TempDir dir;
    fs::path input = dir / "drawing.png";
    {
        FILE* f = std::fopen(input.c_str(), "wb");
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_init_io(png, f);
        png_set_IHDR(png, info, 96, 64, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        // Zeroed first, so the language fields that only iTXt uses are null for all three. Each
        // text goes into a different kind of chunk: plain tEXt, compressed zTXt, and iTXt for the
        // title, whose accented letter is written in UTF-8.
        png_text texts[3] = {};
        texts[0].compression = PNG_TEXT_COMPRESSION_NONE, texts[0].key = const_cast<char*>("Author"),
        texts[0].text = const_cast<char*>("A. Painter");
        texts[1].compression = PNG_TEXT_COMPRESSION_zTXt, texts[1].key = const_cast<char*>("Copyright"),
        texts[1].text = const_cast<char*>("(c) 2024 A. Painter");
        texts[2].compression = PNG_ITXT_COMPRESSION_NONE, texts[2].key = const_cast<char*>("Title"),
        texts[2].text = const_cast<char*>("Étude in blue");
        png_set_text(png, info, texts, 3);
        png_time t{2024, 5, 6, 7, 8, 9};
        png_set_tIME(png, info, &t);
        // 5906 per metre is 150 per inch. The unit is the same on both sides here, so the number
        // must come back unchanged.
        png_set_pHYs(png, info, 5906, 5906, PNG_RESOLUTION_METER);
        std::string exif = camera_exif(1);
        png_set_eXIf_1(png, info, static_cast<png_uint_32>(exif.size()), reinterpret_cast<png_bytep>(exif.data()));
        // Fields in order: palette index, red, green, blue, grey. This chunk is the one the run
        // must name as lost.
        png_color_16 bg{0, 10, 20, 30, 0};
        png_set_bKGD(png, info, &bg);
        // Writes the chunks set so far, so all the settings have to come before it.
        png_write_info(png, info);
        // Only the rows are used. The profile in the image is not handed to libpng, so this input
        // has none.
        lke::Image img = fixture_image();
        for (int y = 0; y < 64; ++y) png_write_row(png, img.row(y));
        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &info);
        // The file must be closed before the engine runs, or its last bytes may still be in the
        // buffer.
        std::fclose(f);
    }
    Json done = run_ok(input, dir / "out", "lossless");
    EXPECT_TRUE(has_warning(done, "Location data")) << done;
    EXPECT_TRUE(has_warning(done, "bKGD")) << done;
    PngFacts png = read_png_chunks(dir / "out" / "protected.png");
    expect_camera_exif(png.exif);
    // The reader puts all three kinds of text chunk into one map, so these checks ask for the
    // words, not for the kind of chunk they were in before.
    EXPECT_EQ(png.texts["Author"], "A. Painter");
    EXPECT_EQ(png.texts["Copyright"], "(c) 2024 A. Painter");
    EXPECT_EQ(png.texts["Title"], "Étude in blue");
    EXPECT_TRUE(png.time);
    EXPECT_EQ(png.ppm_x, 5906u);
    EXPECT_FALSE(png.background);
}

TEST(PictureMetadata, AWebpKeepsItsExifXmpAndProfile) {
    TempDir dir;
    lke::PictureMetadata meta;
    meta.exif = camera_exif(1);
    meta.xmp = kXmp;
    lke::Image img = fixture_image();
    fs::path input = dir / "art.webp";
    ASSERT_TRUE(lke::write_webp(input, img.view(), true, 100, img.icc, meta).ok());
    Json done = run_ok(input, dir / "out", "original");
    ASSERT_EQ(done["output"], "protected.webp");
    EXPECT_TRUE(has_warning(done, "Location data")) << done;
    // The demuxer only points into these bytes and does not copy them, so the string has to live
    // until the demuxer is deleted.
    std::string bytes = read_all(dir / "out" / "protected.webp");
    WebPData data{reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
    WebPDemuxer* demux = WebPDemux(&data);
    ASSERT_TRUE(demux);
    // Returns the first chunk of that name, or an empty string if there is none. Names are exactly
    // four characters, which is why "XMP " ends in a space.
    auto chunk = [&](const char* name) {
        std::string out;
        WebPChunkIterator it;
        if (WebPDemuxGetChunk(demux, name, 1, &it)) {
            out.assign(reinterpret_cast<const char*>(it.chunk.bytes), it.chunk.size);
            WebPDemuxReleaseChunkIterator(&it);
        }
        return out;
    };
    expect_camera_exif(chunk("EXIF"));
    // This also gives the next check its meaning: an XMP chunk that was missing altogether would
    // contain no "GPS" either.
    EXPECT_NE(chunk("XMP ").find("(c) 2024 A. Painter"), std::string::npos);
    EXPECT_EQ(chunk("XMP ").find("GPS"), std::string::npos);
    EXPECT_EQ(chunk("ICCP"), img.icc);
    WebPDemuxDelete(demux);
}

namespace {

using T = TiffBuilder;

// A TIFF written byte by byte: a header, then whatever follows.
std::string tiff_of(const std::string& rest) { return "II" + T::le(42, 2) + T::le(8, 4) + rest; }
// Writes its four fields exactly as given, without checking that they agree, unlike T::build. That
// lets the blocks below state counts, offsets and sizes that are not true.
std::string entry(std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
    return T::le(tag, 2) + T::le(type, 2) + T::le(count, 4) + T::le(value, 4);
}

// Blocks that are damaged or built to mislead, as a downloaded picture may carry them.
struct Crafted {
    // Names the case in the trace of a failing check.
    const char* what;
    std::string exif, xmp;
    // Part of the expected text, looked for inside the warnings. With "" no warning is asked for,
    // but the run must still come through.
    const char* warning;  // a warning the run must give ("" for none)
};

// In these blocks 0x006D6143 is the text "Cam" with its NUL, stored inside the entry. Offsets
// count from the header: an IFD at 8 with one entry ends at 8 + 2 + 12 + 4 = 26, so 26 as its link
// means an IFD right behind it. In the overlapping case the thumbnail claims bytes 0 to 49, which
// cover the first IFD.
std::vector<Crafted> crafted_blocks() {
    std::string xmp_head =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\">"
        "<dc:rights>(c) 2024 A. Painter</dc:rights>";
    // Closes what xmp_head leaves open. Cases that omit or replace it are the ones that end early
    // or do not nest.
    std::string xmp_tail = "</rdf:Description></rdf:RDF></x:xmpmeta>";
    return {
        // 27 bytes: the GPS pointer's value does not fit, and its bad offset was read anyway
        {"a pointer whose value lies outside the block", tiff_of(T::le(1, 2) + entry(0x8825, 4, 2, 0xFFFFFF00) + T::le(0, 4) + "!"),
         "", "EXIF data could not be read"},
        // wiping the GPS IFD wiped the first IFD, and taking its entry out then moved -12 bytes
        {"a GPS pointer at the first IFD itself",
         tiff_of(T::le(2, 2) + entry(0x010F, 2, 4, 0x006D6143) + entry(0x8825, 4, 1, 8) + T::le(0, 4)), "",
         "EXIF data could not be read"},
        {"a thumbnail IFD at the first IFD itself", tiff_of(T::le(1, 2) + entry(0x010F, 2, 4, 0x006D6143) + T::le(8, 4)),
         "", "EXIF data could not be read"},
        // read and written anew, a thumbnail's bytes no longer matter
        {"a thumbnail lying over the first IFD",
         tiff_of(T::le(1, 2) + entry(0x010F, 2, 4, 0x006D6143) + T::le(26, 4) + T::le(2, 2) + entry(0x0201, 4, 1, 0) +
                 entry(0x0202, 4, 1, 50) + T::le(0, 4)),
         "", "EXIF thumbnail"},
        // tables that all name one large value: read as they are, they would take gigabytes
        {"256 entries sharing one 60 KB value", tiff_of(T::le(256, 2) + [] {
             std::string entries;
             // Each entry points to the same offset, 3086, right behind the table. The block is
             // about 63 KB, but copying each value by itself would give 256 * 60000 bytes, some 15
             // MB, and nested tables would multiply that further.
             for (std::uint16_t tag = 0x1000; tag < 0x1100; ++tag) entries += entry(tag, 7, 60000, 8 + 2 + 256 * 12 + 4);
             return entries;
         }() + T::le(0, 4) + std::string(60000, 'A')),
         "", "EXIF data could not be read"},
        {"a first IFD whose table runs past the end", tiff_of(T::le(500, 2) + entry(0x010F, 2, 4, 0x006D6143)), "",
         "EXIF data could not be read"},
        // the regex this replaced recursed once per character and ran out of stack
        {"XMP of 30,000 spaces", "", std::string(30000, ' '), ""},
        {"a GPS element holding 1 MB of text", "",
         xmp_head + "<exif:GPSLatitude>" + std::string(1 << 20, '4') + "</exif:GPSLatitude>" + xmp_tail,
         "Location data"},
        {"XMP of 3 MB, more than is read", "", xmp_head + "<dc:title>" + std::string(3 << 20, 't') + "</dc:title>" + xmp_tail,
         "XMP data could not be read"},
        {"XMP that ends inside a tag", "", xmp_head + "<exif:GPSLatitude a=\"", "XMP data could not be read"},
        {"XMP whose elements do not nest", "", xmp_head + "</rdf:RDF></rdf:Description></x:xmpmeta>",
         "XMP data could not be read"},
    };
}

bool has_text(const std::vector<std::string>& texts, const std::string& part) {
    for (const std::string& t : texts)
        if (t.find(part) != std::string::npos) return true;
    return false;
}

}  // namespace

TEST(PictureMetadata, DamagedOrMisleadingBlocksAreDroppedOrCleanedNeverFollowedOutOfBounds) {
    for (const Crafted& c : crafted_blocks()) {
        SCOPED_TRACE(c.what);
        lke::PictureMetadata meta;
        meta.exif = c.exif;
        meta.xmp = c.xmp;
        // Both ways through the cleaning are tried: with the pixels left as they are, and with
        // them turned, when the sizes in the EXIF have to change too.
        for (bool turned : {false, true}) {
            // Cleaning works on the object in place and also leaves there what metadata_warnings
            // reports, so each round starts from an untouched copy.
            lke::PictureMetadata m = meta;
            lke::clean_metadata(m, turned);
            auto warnings = lke::metadata_warnings(m);
            if (*c.warning) {
                EXPECT_TRUE(has_text(warnings, c.warning)) << ::testing::PrintToString(warnings);
            }
            // Ties the two together in both directions: a block disappears exactly when the run
            // says it could not be read, or when there was none. The block with the overlapping
            // thumbnail, for example, must stay, as its warning speaks only of the thumbnail. The
            // same holds for the XMP on the next line.
            EXPECT_EQ(m.exif.empty(), has_text(warnings, "EXIF data could not be read") || c.exif.empty());
            EXPECT_EQ(m.xmp.empty(), has_text(warnings, "XMP data could not be read") || c.xmp.empty());
            EXPECT_EQ(m.xmp.find("GPS"), std::string::npos);
        }
    }
}

TEST(PictureMetadata, APictureWithACraftedBlockIsProtectedWithAWarning) {
    // through the real engine, in the two containers a downloaded picture brings them in
    TempDir dir;
    lke::Image img = fixture_image();
    // Shared by input and output names and raised once for each run, so no name comes twice: the
    // first case uses crafted0 for both its files and out0 and out1 for the results, and the next
    // one starts at crafted2.
    int n = 0;
    for (const Crafted& c : crafted_blocks()) {
        SCOPED_TRACE(c.what);
        lke::PictureMetadata meta;
        meta.exif = c.exif;
        meta.xmp = c.xmp;
        fs::path png = dir / ("crafted" + std::to_string(n) + ".png");
        {
            int fd = ::open(png.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            ASSERT_TRUE(lke::write_png(fd, img.view(), img.icc, meta).ok());
            ::close(fd);
        }
        std::vector<fs::path> inputs = {png};
        // The EXIF needs no such check: the largest block above is 63,086 bytes and still fits in
        // a segment together with its name and length. The XMP of 1 MB and 3 MB therefore travels
        // only in the PNG.
        if (c.xmp.size() < 60000) {  // one JPEG segment holds at most 64 KiB
            inputs.push_back(dir / ("crafted" + std::to_string(n) + ".jpg"));
            ASSERT_TRUE(lke::write_jpeg(inputs.back(), img.view(), 95, img.icc, meta).ok());
        }
        for (const fs::path& input : inputs) {
            Json done = run_ok(input, dir / ("out" + std::to_string(n++)), "original");
            // Some cases expect no warning; for them it is enough that the run comes through.
            if (done.is_object() && *c.warning) {
                EXPECT_TRUE(has_warning(done, c.warning)) << done;
            }
        }
    }
}

TEST(PictureMetadata, ATurnedPictureKeepsItsSizesInStepWithItsPixels) {
    lke::PictureMetadata m;
    m.exif = camera_exif(6);
    // true says that the pixels were turned, so a picture of 96 by 64 is now 64 by 96 and the two
    // sizes in the EXIF IFD must trade places.
    lke::clean_metadata(m, true);
    expect_camera_exif(m.exif);
    std::string app1 = std::string("Exif\0\0", 6) + m.exif;
    ExifData* ed = exif_data_new_from_data(reinterpret_cast<const unsigned char*>(app1.data()),
                                           static_cast<unsigned>(app1.size()));
    ASSERT_TRUE(ed);
    // Gives 0 for a missing entry, so a size that got lost fails the comparison instead of being
    // read through a null pointer. It reads four bytes, as camera_exif stores both sizes as longs.
    auto size = [&](ExifTag tag) {
        ExifEntry* e = exif_content_get_entry(ed->ifd[EXIF_IFD_EXIF], tag);
        return e ? exif_get_long(e->data, exif_data_get_byte_order(ed)) : 0u;
    };
    EXPECT_EQ(size(EXIF_TAG_PIXEL_X_DIMENSION), 64u);
    EXPECT_EQ(size(EXIF_TAG_PIXEL_Y_DIMENSION), 96u);
    exif_data_unref(ed);
}

TEST(PictureMetadata, AJpegWhoseXmpComesFirstIsStillTurnedByItsExif) {
    TempDir dir;
    lke::PictureMetadata meta;
    // Only XMP is handed to the writer, so the file has no EXIF until one is inserted by hand
    // below. That fixes the order of the two segments whatever order the writer uses.
    meta.xmp = kXmp;
    fs::path input = dir / "xmp-first.jpg";
    lke::Image img = fixture_image();
    ASSERT_TRUE(lke::write_jpeg(input, img.view(), 95, {}, meta).ok());

    // an EXIF segment saying "turn a quarter" placed after the XMP segment
    std::string bytes = read_all(input);
    const std::size_t xmp_at = bytes.find("http://ns.adobe.com/xap/1.0/");
    ASSERT_NE(xmp_at, std::string::npos);
    const std::size_t segment_at = xmp_at - 4;  // marker and length before the name
    // A segment's length includes its own two bytes but not the marker's two, hence the + 2. The
    // casts matter because char may be signed: a byte of 0x80 or more would otherwise turn
    // negative and spoil the sum.
    const std::size_t xmp_end = segment_at + 2 + ((static_cast<unsigned char>(bytes[segment_at + 2]) << 8) |
                                                   static_cast<unsigned char>(bytes[segment_at + 3]));
    const std::string exif = std::string("Exif\0\0", 6) + camera_exif(6);
    // The EXIF block is 598 bytes, 604 with its name, so the length is 606 and is written high
    // byte first as 02 5E.
    const std::size_t length = exif.size() + 2;
    std::string app1 = {'\xFF', '\xE1', static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)};
    bytes.insert(xmp_end, app1 + exif);
    // The stream is a temporary and closes at the end of the statement, so the whole file is on
    // disk before it is read back.
    std::ofstream(input, std::ios::binary) << bytes;

    // The header reader and the full decoder must both apply the turn, which swaps 96 by 64 into
    // 64 by 96. A reader that looks only at the first APP1 segment finds the XMP there and misses
    // it.
    auto header = lke::read_jpeg_header(input);
    ASSERT_TRUE(header.ok()) << header.error();
    EXPECT_EQ(header->width, 64);
    EXPECT_EQ(header->height, 96);
    auto decoded = lke::read_jpeg(input);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(decoded->image.width, 64);
    EXPECT_EQ(decoded->image.height, 96);
}

namespace {

// Every tag exiftool reads in a file, named "group:tag", embedded blocks and unknown tags too.
Json exiftool_tags(const fs::path& file) {
    // -a keeps tags that occur twice, -ee goes into embedded blocks and -u shows unknown tags, so
    // a leftover copy is not hidden behind another one. -G puts the group into the key and -n
    // leaves values unformatted.
    Finished f = run_program({"exiftool", "-j", "-G", "-n", "-a", "-ee", "-u", file.string()});
    // Parsing without exceptions: output that is not JSON gives a discarded value, which is no
    // array, and the function then returns an empty object.
    Json all = Json::parse(f.out, nullptr, false);
    return all.is_array() && all.size() == 1 ? all[0] : Json::object();
}

// The tags that tell where the picture was taken, by exiftool's names.
std::vector<std::string> location_tags(const Json& tags) {
    std::vector<std::string> found;
    for (auto& [key, value] : tags.items()) {
        std::string name = key;
        // Lower case makes one search fit the spelling of all groups, such as "EXIF:GPSLatitude"
        // and "IPTC:Sub-location". The lambda takes unsigned char because tolower is undefined for
        // negative values.
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        if (name.find("gps") != std::string::npos || name.find("location") != std::string::npos) found.push_back(key);
    }
    return found;
}

// XMP that writes the position as elements under a default namespace.
const std::string kDefaultNamespaceXmp =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
    "<dc:rights><rdf:Alt><rdf:li xml:lang=\"x-default\">(c) 2024 A. Painter</rdf:li></rdf:Alt></dc:rights>"
    "<GPSLatitude xmlns=\"http://ns.adobe.com/exif/1.0/\">48,51.24N</GPSLatitude>"
    "<GPSLongitude xmlns=\"http://ns.adobe.com/exif/1.0/\">2,21.3E</GPSLongitude>"
    "</rdf:Description></rdf:RDF></x:xmpmeta>";

const std::string kXmpName("XML:com.adobe.xmp");
// The lengths are written out because both names contain NUL bytes, at which a plain literal would
// be cut off.
const std::string kExifName("Exif\0\0", 6), kXmpSegmentName("http://ns.adobe.com/xap/1.0/\0", 29);

// One Photoshop resource: its signature, id, an empty name, its size and its data, padded to an even length.
std::string photoshop_resource(std::uint16_t id, const std::string& data) {
    // The two zero bytes are the empty name: a length of 0 and its padding. The size given is that
    // of the data alone; the padding byte added below is not counted in it.
    std::string r = "8BIM" + be16(id) + std::string(2, '\0') + be32(static_cast<std::uint32_t>(data.size())) + data;
    return data.size() % 2 ? r + '\0' : r;
}

std::string iptc_dataset(int tag, const std::string& text) {
    // Marker byte, record 2, data set number, then a 16-bit length with the high byte first.
    // iptc_dataset(116, "(c)") gives 1C 02 74 00 03 and the three characters.
    return std::string{'\x1c', '\x02', static_cast<char>(tag)} + be16(static_cast<std::uint32_t>(text.size())) + text;
}

// Photoshop's block as a JPEG holds it: an IPTC record with a byline, a
// copyright and a place, and copies of the EXIF and the XMP with the position.
std::string photoshop_block() {
    const std::string iptc = iptc_dataset(80, "A. Painter") + iptc_dataset(116, "(c) 2024 A. Painter") +
                             iptc_dataset(27, "Quai de la Tournelle") + iptc_dataset(92, "Latin Quarter");
    return std::string("Photoshop 3.0\0", 14) + photoshop_resource(0x0404, iptc) +
           photoshop_resource(0x0422, camera_exif(1)) + photoshop_resource(0x0424, kXmp);
}

// The picture with one more WebP chunk ("XMP ", "EXIF"), set by libwebpmux.
std::string webp_with_chunk(const std::string& webp, const char* name, const std::string& data) {
    WebPData whole{reinterpret_cast<const uint8_t*>(webp.data()), webp.size()};
    // The 1 makes the mux copy the bytes, as it does for the chunk below, so nothing in it depends
    // on the caller's strings.
    WebPMux* mux = WebPMuxCreate(&whole, 1);
    WebPData chunk{reinterpret_cast<const uint8_t*>(data.data()), data.size()};
    WebPData assembled{nullptr, 0};
    std::string out;
    // A failure at any step leaves the result empty. The test would notice, since it first asks
    // that the input really contains a location.
    if (mux && WebPMuxSetChunk(mux, name, &chunk, 1) == WEBP_MUX_OK && WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK)
        out.assign(reinterpret_cast<const char*>(assembled.bytes), assembled.size);
    // The assembled bytes were allocated by the library and are freed here after being copied. The
    // initial null makes this harmless when no assembly took place.
    WebPDataClear(&assembled);
    WebPMuxDelete(mux);
    return out;
}

// Keys as exiftool_tags returns them. A cleaned block has to keep these, so throwing the whole
// EXIF away does not pass.
const std::map<std::string, std::string> kCameraTags = {
    {"EXIF:Make", "Larkspire Optics"}, {"EXIF:Model", "LX-1"}, {"EXIF:Artist", "A. Painter"},
    {"EXIF:Copyright", "(c) 2024 A. Painter"}};
const std::map<std::string, std::string> kRightsTag = {{"XMP:Rights", "(c) 2024 A. Painter"}};

struct Located {
    std::string name, file, bytes;
    std::map<std::string, std::string> kept;  // exiftool's tags that must come along
};

// Each picture hides its position in a different place, and kept lists what has to survive beside
// it. In the zTXt case two zero bytes follow the keyword: its terminator and the compression
// method.
std::vector<Located> located_pictures(const fs::path& dir) {
    const std::string jpeg = read_all(make_picture(dir, "base.jpg", 96, 64));
    const std::string webp = read_all(make_picture(dir, "base.webp", 96, 64, {"-c:v", "libwebp", "-lossless", "1"}));
    // The same camera block, but with the GPS pointer one level down, in the EXIF IFD. A cleaner
    // that searches only the first IFD would leave it.
    const std::string sub_ifd_exif = camera_exif(1, 1);
    return {
        {"a JPEG whose GPS pointer stands in the EXIF IFD", "sub-ifd.jpg", with_segment(jpeg, 0xE1, kExifName + sub_ifd_exif),
         kCameraTags},
        {"a PNG eXIf whose GPS pointer stands in the EXIF IFD", "sub-ifd.png", small_png(png_chunk("eXIf", sub_ifd_exif)),
         kCameraTags},
        {"a JPEG whose XMP puts GPS elements under a default namespace", "default-ns.jpg",
         with_segment(jpeg, 0xE1, kXmpSegmentName + kDefaultNamespaceXmp), kRightsTag},
        {"a WebP whose XMP puts GPS elements under a default namespace", "default-ns.webp",
         webp_with_chunk(webp, "XMP ", kDefaultNamespaceXmp), kRightsTag},
        {"a PNG with XMP in a tEXt chunk", "text.png", small_png(png_chunk("tEXt", kXmpName + '\0' + kXmp)), kRightsTag},
        {"a PNG with XMP in a zTXt chunk", "ztext.png",
         small_png(png_chunk("zTXt", kXmpName + std::string(2, '\0') + deflated(kDefaultNamespaceXmp))), kRightsTag},
        {"a PNG with a text named as a location", "named.png",
         small_png(png_chunk("tEXt", std::string("Location\0Quai de la Tournelle", 29)) +
                   png_chunk("tEXt", std::string("Author\0A. Painter", 17))),
         {{"PNG:Author", "A. Painter"}}},
        {"a JPEG whose Photoshop block holds IPTC and copies of the EXIF and the XMP", "photoshop.jpg",
         with_segment(jpeg, 0xED, photoshop_block()),
         {{"IPTC:By-line", "A. Painter"}, {"IPTC:CopyrightNotice", "(c) 2024 A. Painter"}}},
    };
}

}  // namespace

TEST(PictureMetadata, LocationIsGoneWhereverItStoodAndWhatTheUserWroteComesAlong) {
    TempDir dir;
    int n = 0;
    for (const Located& c : located_pictures(dir.path())) {
        SCOPED_TRACE(c.name);
        const fs::path input = dir / c.file;
        touch(input, c.bytes);
        // the fixture holds a position that an independent reader finds
        ASSERT_FALSE(location_tags(exiftool_tags(input)).empty()) << exiftool_tags(input).dump(1);

        // A folder of its own for each case, so one run's result cannot be taken for another's.
        const fs::path out = dir / ("out" + std::to_string(n++));
        Json done = run_ok(input, out, "original");
        ASSERT_TRUE(done.is_object());
        EXPECT_TRUE(has_warning(done, "Location data")) << done;
        const Json tags = exiftool_tags(out / done["output"].get<std::string>());
        // Compared with an empty list instead of tested for emptiness, so a failure prints the
        // names of the tags that got through.
        EXPECT_EQ(location_tags(tags), std::vector<std::string>()) << tags.dump(1);
        for (auto& [key, value] : c.kept) {
            // A missing key gives null, which is unequal to any text and so fails like a wrong
            // value.
            EXPECT_EQ(tags.value(key, Json()), Json(value)) << key << "\n" << tags.dump(1);
        }
    }
}

TEST(PictureMetadata, ABlockThatCannotBeReadIsLeftOutAndNamed) {
    TempDir dir;
    const std::string jpeg = read_all(make_picture(dir.path(), "base.jpg", 96, 64));
    // Keyword, terminator and compression method are intact, but only 40 bytes of the compressed
    // data follow. The chunk is therefore well formed and still announces XMP that cannot be
    // unpacked.
    const std::string broken_xmp = kXmpName + std::string(2, '\0') + deflated(kXmp).substr(0, 40);
    struct Unreadable {
        std::string name, file, bytes, warning, group;  // group: exiftool's, which must not be in the output
    };
    // The cut Photoshop resource has a 12-byte header that promises 8 bytes of data, and the cut
    // at 15 leaves only 3 of them. In the last case nothing is damaged: the block holds just a
    // copy of the EXIF, which is left out and named.
    const std::vector<Unreadable> cases = {
        {"a Photoshop block cut short", "cut.jpg",
         with_segment(jpeg, 0xED, std::string("Photoshop 3.0\0", 14) + photoshop_resource(0x0404, iptc_dataset(116, "(c)")).substr(0, 15)),
         "Photoshop data (IPTC) could not be read", "IPTC:"},
        {"XMP in a zTXt chunk cut short", "cut.png", small_png(png_chunk("zTXt", broken_xmp)), "XMP data could not be read", "XMP:"},
        {"an eXIf chunk that is not EXIF", "not-exif.png", small_png(png_chunk("eXIf", "II*\0garbage")),
         "EXIF data could not be read", "EXIF:"},
        // a maker's own notes: what they hold only their maker knows
        {"EXIF with a maker's notes", "notes.jpg", with_segment(jpeg, 0xE1, kExifName + [] {
             using T = TiffBuilder;
             const std::string notes = "Larkspire notes: near the Pont de la Tournelle";
             // The GPS and thumbnail IFDs are empty but must be passed, because build fills in
             // pointers to them. The notes use type 7, plain bytes, so their count is their length
             // without a NUL.
             return T::build({{T::ascii(0x010F, "Larkspire Optics")}, {{0x927C, 7, static_cast<std::uint32_t>(notes.size()), notes}}, {}, {}}, "");
         }()),
         "maker's own notes", "MakerNote"},
        {"a Photoshop block with only a copy of the EXIF", "copy.jpg",
         with_segment(jpeg, 0xED, std::string("Photoshop 3.0\0", 14) + photoshop_resource(0x0422, camera_exif(1))),
         "Photoshop data other than its IPTC (a copy of the EXIF) was left out", "GPS"},
    };
    int n = 0;
    for (const Unreadable& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path input = dir / c.file;
        touch(input, c.bytes);
        Json done = run_ok(input, dir / ("out" + std::to_string(n++)), "original");
        ASSERT_TRUE(done.is_object());
        EXPECT_TRUE(has_warning(done, c.warning)) << done;
        // n was already raised in the run above, so n - 1 is that run's folder.
        const Json tags = exiftool_tags(dir / ("out" + std::to_string(n - 1)) / done["output"].get<std::string>());
        // group is searched for anywhere in "group:tag", so it can be a whole group like "IPTC:"
        // or part of a tag's name like "MakerNote".
        for (auto& [key, value] : tags.items()) EXPECT_EQ(key.find(c.group), std::string::npos) << key;
    }
}
