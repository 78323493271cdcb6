// Pictures that must come out as they went in: a damaged JPEG is refused, a
// CMYK JPEG turns into RGB through its own profile.

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <fstream>

#include <jpeglib.h>
#include <lcms2.h>

#include "engine_process.h"
#include "media/picture_files.h"
#include "media_fixtures.h"
#include "support/temp_dir.h"
#include "platform/json.h"

using namespace engine_test;

namespace {

// Settings shared by both tests: one method, with only the output format and the strength left to
// the caller.
Json glaze(const std::string& format, double eps) {
    return {{"methods", {"glaze"}}, {"format", format}, {"intensity", eps}, {"target", ""}};
}

// A CMYK output profile of its own: its inks are not the usual ones (the
// cyan ink prints red, the magenta green, the yellow blue), so a conversion
// that ignores the profile comes out far off.
std::string odd_cmyk_profile() {
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    // Takes RGB as doubles from 0 to 1 and gives Lab as doubles. The sampler below calls it for
    // every node of the table, so it has to outlive the sampling.
    cmsHTRANSFORM to_lab = cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_PERCEPTUAL, 0);
    cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(p, 4.3);
    cmsSetDeviceClass(p, cmsSigOutputClass);
    cmsSetColorSpace(p, cmsSigCmykData);
    cmsSetPCS(p, cmsSigLabData);
    cmsPipeline* lut = cmsPipelineAlloc(nullptr, 4, 3);
    // Nine grid points for each of four inks make 9^4 = 6561 nodes with three 16-bit values each.
    // The table starts without values; the sampler fills it.
    cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 9, 4, 3, nullptr);
    // Captures nothing, because lcms takes a plain function pointer; the transform arrives through
    // cargo instead.
    auto sample = [](const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) -> cmsInt32Number {
        double c = in[0] / 65535.0, m = in[1] / 65535.0, y = in[2] / 65535.0, k = in[3] / 65535.0;
        double rgb[3] = {(1 - c) * (1 - k), (1 - m) * (1 - k), (1 - y) * (1 - k)};
        // Moves the channels round by one place. Full cyan alone gives rgb (0, 1, 1) and so odd
        // (1, 0, 1), while equal inks stay a neutral grey. Black darkens all three channels alike.
        double odd[3] = {rgb[2], rgb[0], rgb[1]};
        cmsCIELab colour;
        cmsDoTransform(static_cast<cmsHTRANSFORM>(cargo), odd, &colour, 1);
        // Writes the 16-bit Lab encoding of version 4 profiles, which matches the version set on
        // this one.
        cmsFloat2LabEncoded(out, &colour);
        // A zero here would stop the sampling early.
        return 1;
    };
    cmsStageSampleCLut16bit(clut, sample, to_lab, 0);
    // a profile's table needs curves on both sides, even if they change nothing
    cmsPipelineInsertStage(lut, cmsAT_BEGIN, clut);
    // Inserted at the beginning after the table, so it lands in front of it: curves, table,
    // curves. Passing no curves gives identity ones.
    cmsPipelineInsertStage(lut, cmsAT_BEGIN, cmsStageAllocToneCurves(nullptr, 4, nullptr));
    cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    // The profile stores its own copy of the pipeline, so lut is still freed separately below.
    cmsWriteTag(p, cmsSigAToB0Tag, lut);
    cmsWriteTag(p, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsUInt32Number bytes = 0;
    // With no buffer, this call only reports the size needed; the second one fills the string.
    cmsSaveProfileToMem(p, nullptr, &bytes);
    std::string icc(bytes, '\0');
    cmsSaveProfileToMem(p, icc.data(), &bytes);
    cmsPipelineFree(lut);
    cmsCloseProfile(p);
    cmsDeleteTransform(to_lab);
    cmsCloseProfile(srgb);
    cmsCloseProfile(lab);
    return icc;
}

// A CMYK JPEG as Photoshop writes one: inks stored inverted, with the Adobe marker and the profile.
void write_cmyk_jpeg(const fs::path& path, int w, int h, const std::string& icc) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    jpeg_stdio_dest(&c, f);
    c.image_width = w;
    c.image_height = h;
    c.input_components = 4;
    c.in_color_space = JCS_CMYK;
    // Reads in_color_space, so it comes after that is set. For CMYK it keeps the four components
    // and turns the Adobe marker on. It also resets the quality, so the quality call has to follow
    // it.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 100, TRUE);
    jpeg_start_compress(&c, TRUE);
    // libjpeg accepts extra markers only between starting the compression and the first scanline.
    jpeg_write_icc_profile(&c, reinterpret_cast<const JOCTET*>(icc.data()), static_cast<unsigned>(icc.size()));
    std::vector<unsigned char> row(static_cast<std::size_t>(w) * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // bands of each ink and of black, smoothly varying
            int ink = (x * 4) / w;
            // At width 64 each ink has a band 16 pixels wide. There the amount runs from 60 in row
            // 0 to 201 in row 47, stored as 195 down to 54; the other inks stay at 20, stored as
            // 235. The cast would wrap from row 66 on.
            for (int k = 0; k < 4; ++k) row[x * 4 + k] = 255 - (k == ink ? static_cast<unsigned char>(60 + y * 3) : 20);
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    // Writes the remaining data and the end marker through f, so f is closed only afterwards.
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
}

// The CMYK values libjpeg decodes, as stored (inverted).
std::vector<unsigned char> decode_cmyk(const fs::path& path) {
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    FILE* f = std::fopen(path.c_str(), "rb");
    jpeg_stdio_src(&d, f);
    jpeg_read_header(&d, TRUE);
    // Reading the header picks a default output space, so this is set after it and before
    // decompression starts, which also fixes the output size used below.
    d.out_color_space = JCS_CMYK;
    jpeg_start_decompress(&d);
    std::vector<unsigned char> out(static_cast<std::size_t>(d.output_width) * d.output_height * 4);
    // libjpeg advances output_scanline with each row read, which both moves the row pointer and
    // ends the loop.
    while (d.output_scanline < d.output_height) {
        JSAMPROW r = out.data() + static_cast<std::size_t>(d.output_scanline) * d.output_width * 4;
        jpeg_read_scanlines(&d, &r, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    std::fclose(f);
    return out;
}

}  // namespace

TEST(PictureFidelity, ADamagedJpegIsRefusedAndHarmlessTrailingBytesAreNot) {
    TempDir dir;
    fs::path good = make_picture(dir.path(), "photo.jpg", 320, 240, {"-q:v", "3"});
    const std::string bytes = read_all(good);
    struct Row {
        std::string name, bytes;
        bool refused;
    };
    // The cut keeps six tenths of the bytes, so 1000 would become 600. The trailing bytes follow a
    // complete file and hold no 0xFF, so none of them can look like a marker.
    std::vector<Row> rows = {
        {"cut.jpg", bytes.substr(0, bytes.size() * 6 / 10), true},
        {"trailing.jpg", bytes + std::string(100, '\x17'), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The temporary stream closes at the end of this statement, so the bytes are on disk
        // before the engine reads them.
        std::ofstream(dir / row.name, std::ios::binary) << row.bytes;
        // One folder for each row, so the check for an empty folder sees only this row's output.
        fs::path out = dir / ("out-" + row.name);
        fs::create_directory(out);
        Finished f = protect(glaze("lossless", 0.05), dir / row.name, out);
        if (row.refused) {
            EXPECT_NE(f.exit_code, 0) << f.summary();
            // Stops the test here if there is no event, since the next line reads the first one.
            ASSERT_EQ(f.events("error").size(), 1u) << f.out;
            EXPECT_NE(f.events("error")[0]["error"].get<std::string>().find("damaged or incomplete"), std::string::npos);
            EXPECT_TRUE(folder_entries(out).empty());
        } else {
            EXPECT_EQ(f.exit_code, 0) << f.summary();
        }
    }
}

TEST(PictureFidelity, CmykTurnsIntoRgbThroughItsOwnProfile) {
    TempDir dir;
    const std::string icc = odd_cmyk_profile();
    fs::path input = dir / "print.jpg";
    const int w = 64, h = 48;
    write_cmyk_jpeg(input, w, h, icc);
    fs::path out = dir / "out";
    fs::create_directory(out);
    Finished f = protect(glaze("lossless", 0.01), input, out);
    ASSERT_EQ(f.exit_code, 0) << f.summary();
    Json done = f.events("done").at(0);
    ASSERT_EQ(done["warnings"].size(), 1u) << done;
    EXPECT_NE(done["warnings"][0].get<std::string>().find("colour profile"), std::string::npos);

    // what a colour-managed program makes of the same inks
    const std::vector<unsigned char> cmyk = decode_cmyk(input);
    cmsHPROFILE in = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    // The decoded values are stored inverted, hence the reversed CMYK format: 235 means an ink
    // amount of 20. The perceptual intent reads the AToB0 table written above.
    cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_CMYK_8_REV, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    std::vector<unsigned char> expected(static_cast<std::size_t>(w) * h * 3);
    // The size counts pixels, not bytes: 3072 pixels turn 12288 bytes of ink into 9216 of RGB.
    cmsDoTransform(t, cmyk.data(), expected.data(), static_cast<cmsUInt32Number>(w) * h);
    cmsDeleteTransform(t);
    cmsCloseProfile(srgb);
    cmsCloseProfile(in);

    auto written = lke::load_picture(out / "protected.png", lke::Container::Png);
    ASSERT_TRUE(written.ok()) << written.error();
    // The comparison walks both buffers with one index, which only lines up with three channels
    // per pixel.
    ASSERT_EQ(written->image.channels, 3);
    int worst = 0;
    for (std::size_t i = 0; i < expected.size(); ++i)
        worst = std::max(worst, std::abs(expected[i] - written->image.pixels[i]));
    EXPECT_LE(worst, 3);  // the protection's own step at ε 0.01 and the conversion's rounding
    // and the output says what its values are: sRGB
    ASSERT_FALSE(written->image.icc.empty());
    cmsHPROFILE tagged = cmsOpenProfileFromMem(written->image.icc.data(),
                                               static_cast<cmsUInt32Number>(written->image.icc.size()));
    ASSERT_TRUE(tagged);
    EXPECT_EQ(cmsGetColorSpace(tagged), cmsSigRgbData);
    cmsCloseProfile(tagged);
}
