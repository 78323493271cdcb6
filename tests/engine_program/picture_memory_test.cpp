// Small pictures whose blocks claim to be huge: the lengths come from the
// file, so probing and protecting them must stay within a small memory and
// end in a clear outcome, never a crash. The peak is the kernel's count for
// the real engine program.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_process.h"
#include "media_fixtures.h"
#include "picture_blocks.h"
#include "support/temp_dir.h"

using namespace engine_test;

namespace {

// Far above what a tiny picture needs (about 15 MB), far below what a
// declared length of 2 GiB would take.
constexpr long kCeilingKb = 128 * 1024;

// A chunk's head claiming 2 GiB, with only a few bytes behind it.
std::string claiming(const std::string& type) { return be32(0x7FFFFFFF) + type + "abc"; }

struct Case {
    std::string name, bytes, extension;
};

std::vector<Case> cases(const fs::path& dir) {
    std::vector<Case> out;
    // the 44 bytes as they were found: a header, then text claiming 2 GiB
    const std::string header = png_head();
    out.push_back({"a text chunk claiming 2 GiB after the header", header + claiming("tEXt"), "png"});
    for (const char* type : {"zTXt", "iTXt", "iCCP", "eXIf", "sPLT", "pHYs", "abCd", "IDAT", "PLTE"})
        out.push_back({std::string("a ") + type + " chunk claiming 2 GiB", header + claiming(type), "png"});
    // after the pixels, where the text is read once the picture is whole
    for (const char* type : {"tEXt", "zTXt", "eXIf", "abCd"})
        out.push_back({std::string("a ") + type + " chunk claiming 2 GiB after the pixels", small_png("", claiming(type)), "png"});
    // lengths that merely run past the end of a whole-looking file
    out.push_back({"a text chunk running 1 MiB past the end", small_png(be32(1 << 20) + "tEXtComment"), "png"});

    // JPEG segments hold at most 64 KiB; WebP chunks name 32-bit sizes
    const std::string jpeg = read_all(make_picture(dir, "base.jpg", 16, 12));
    for (const char* marker : {"\xFF\xE1", "\xFF\xED", "\xFF\xFE"})
        out.push_back({std::string("a JPEG segment claiming 64 KiB with ") + std::to_string(jpeg.size()) + " bytes behind it",
                       jpeg.substr(0, 2) + marker + std::string("\xFF\xFF", 2) + "Exif" + jpeg.substr(2), "jpg"});
    const std::string webp = read_all(make_picture(dir, "base.webp", 16, 12, {"-c:v", "libwebp", "-lossless", "1"}));
    std::string huge_riff = webp;
    huge_riff.replace(4, 4, std::string("\xF0\xFF\xFF\xFF", 4));
    out.push_back({"a WebP whose RIFF claims 4 GiB", huge_riff, "webp"});
    out.push_back({"a WebP with an EXIF chunk claiming 4 GiB", huge_riff + "EXIF" + std::string("\xF0\xFF\xFF\xFF", 4) + "II*", "webp"});

    // pictures that declare 14000 × 14000 pixels and end after a few bytes of them
    std::string wide_png = small_png("");
    wide_png.replace(16, 8, be32(14000) + be32(14000));
    wide_png.replace(29, 4, be32(static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(wide_png.data() + 12), 17))));
    out.push_back({"a PNG declaring 14000 × 14000 pixels", wide_png, "png"});
    std::string wide_jpeg = jpeg;
    const std::size_t frame = wide_jpeg.find("\xFF\xC0");
    if (frame != std::string::npos) wide_jpeg.replace(frame + 5, 4, be16(14000) + be16(14000));
    out.push_back({"a JPEG declaring 14000 × 14000 pixels", wide_jpeg, "jpg"});
    std::string wide_webp = webp;
    const std::uint32_t size_bits = 13999u | 13999u << 14;  // width and height less one, 14 bits each
    for (int i = 0; i < 4; ++i) wide_webp[21 + i] = static_cast<char>((static_cast<std::uint8_t>(wide_webp[21 + i]) & (i == 3 ? 0xF0 : 0)) | (size_bits >> (8 * i) & 0xFF));
    out.push_back({"a WebP declaring 14000 × 14000 pixels", wide_webp, "webp"});
    return out;
}

}  // namespace

TEST(PictureMemory, BlocksClaimingHugeLengthsAreRefusedWithinASmallMemory) {
    TempDir dir;
    int n = 0;
    for (const Case& c : cases(dir.path())) {
        SCOPED_TRACE(c.name);
        const fs::path input = dir / ("claim" + std::to_string(n++) + "." + c.extension);
        touch(input, c.bytes);

        Finished probe = run_engine({"--probe", input.string()});
        EXPECT_EQ(probe.exit_code, 0) << probe.summary();
        ASSERT_EQ(probe.lines.size(), 1u) << probe.summary();
        EXPECT_TRUE(probe.lines[0].is_object()) << probe.summary();
        EXPECT_LT(probe.peak_kb, kCeilingKb) << "probe";

        const fs::path out = dir / ("out" + std::to_string(n));
        fs::create_directories(out);
        Finished run = protect(job_settings({"glaze"}, "original", 0.03), input, out);
        // either protected or refused in words; the out folder holds nothing half made
        EXPECT_TRUE(run.exit_code == 0 || run.exit_code == 1) << run.summary();
        EXPECT_EQ(run.events("done").size() + run.events("error").size(), 1u) << run.summary();
        if (run.exit_code != 0) {
            EXPECT_TRUE(folder_entries(out).empty());
        }
        EXPECT_LT(run.peak_kb, kCeilingKb) << "protect";
    }
}
