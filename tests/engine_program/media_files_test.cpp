// Reading and writing media: our PNG writer against libpng, picture turning,
// recognising kinds by content, and the out folder's staging.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "media/exif_orientation.h"
#include "media/media_kind.h"
#include "media/png_io.h"
#include "methods/seed.h"
#include "protect/output_stage.h"
#include "support/temp_dir.h"

using namespace lke;
using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

// Diagonal stripes with a little noise on them.
Image patterned(int w, int h, int c) {
    Image img(w, h, c);
    // The stripes reach 199 at most and the noise adds up to 15, so the highest value is 214 and
    // nothing wraps in a byte. The fixed seed gives the same picture for the same size.
    Rng rng(21);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * c; ++x)
            img.row(y)[x] = static_cast<std::uint8_t>((x * 7 + y * 3) % 200 + (rng.next() & 15));
    return img;
}

// A colour profile libpng accepts: a header, an empty tag table and some
// bytes of data (libpng refuses a compressed profile under about 90 bytes).
std::string icc_profile(int channels) {
    // 128 bytes of header and a 4-byte tag count, which stays 0, then 400 bytes of data. Random
    // data hardly compresses, so the stored profile stays above libpng's lower bound.
    std::string p(132 + 400, '\0');
    Rng rng(4);
    for (std::size_t i = 132; i < p.size(); ++i) p[i] = static_cast<char>(rng.next());
    // Replaces exactly four bytes, so the profile keeps its length; "RGB " and "XYZ " need their
    // trailing space.
    auto put = [&](std::size_t at, const char* four) { p.replace(at, 4, four, 4); };
    // 532 bytes are 0x0214, so these two bytes become 02 and 14. The two above them stay 0.
    p[2] = static_cast<char>(p.size() >> 8);  // size, big-endian
    p[3] = static_cast<char>(p.size() & 0xFF);
    p[8] = 2, p[9] = 0x10;          // version 2.1
    put(12, "mntr");
    // One and two channels are grey without and with alpha. libpng refuses a profile whose colour
    // space does not fit the picture's colour type.
    put(16, channels < 3 ? "GRAY" : "RGB ");
    put(20, "XYZ ");
    put(36, "acsp");
    // D50, the illuminant of the connection space
    const unsigned char d50[12] = {0, 0, 0xF6, 0xD6, 0, 1, 0, 0, 0, 0, 0xD3, 0x2D};
    p.replace(68, 12, reinterpret_cast<const char*>(d50), 12);
    return p;
}

}  // namespace

TEST(PngWriter, LibpngReadsBackEveryValueAndTheColourProfile) {
    TempDir dir;
    struct Row {
        int w, h, c;
    };
    // 700 × 1200 × 3 makes several bands, so several deflate streams joined into one
    for (Row r : {Row{1, 1, 3}, Row{700, 1200, 3}, Row{333, 77, 4}, Row{64, 2000, 1}, Row{17, 9, 2}}) {
        SCOPED_TRACE(std::to_string(r.w) + "x" + std::to_string(r.h) + "x" + std::to_string(r.c));
        Image img = patterned(r.w, r.h, r.c);
        img.icc = icc_profile(r.c);
        fs::path p = dir / "out.png";
        {
            // The same name is used for every row, so O_TRUNC has to clear the picture before it.
            int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ASSERT_GE(fd, 0);
            double last = 0;
            // Progress may repeat a value but must not go back, and it has to end at 1.0.
            auto written = write_png(fd, img.view(), img.icc, {}, [&](double f) {
                EXPECT_GE(f, last);
                last = f;
            });
            ::close(fd);
            // Asserted after the close, so a failed write does not leave the descriptor open.
            ASSERT_TRUE(written.ok()) << written.error();
            EXPECT_DOUBLE_EQ(last, 1.0);
        }
        auto back = read_png(p);
        ASSERT_TRUE(back.ok()) << back.error();
        EXPECT_EQ(back->image.width, r.w);
        EXPECT_EQ(back->image.height, r.h);
        EXPECT_EQ(back->image.channels, r.c);
        // PNG is lossless, so the values must match exactly, with no tolerance.
        EXPECT_EQ(back->image.pixels, img.pixels);
        EXPECT_EQ(back->image.icc, img.icc);
    }
}

TEST(ExifOrientation, ReadsTheTagInBothByteOrdersAndTurnsThePicture) {
    // II: little-endian TIFF with one IFD entry, orientation 6
    std::string ii = std::string("Exif\0\0", 6) + std::string("II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x06\0\0\0\0\0\0\0", 26);
    // 26 bytes: 8 of TIFF header, 2 for the entry count, 12 for the entry and 4 for the next
    // directory's offset. The value is a 16-bit number at the front of its 4-byte field, so
    // big-endian 3 is 00 03 followed by two unused bytes.
    std::string mm = std::string("Exif\0\0", 6) + std::string("MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x03\0\0\0\0\0\0", 26);
    EXPECT_EQ(exif_orientation(ii), 6);
    EXPECT_EQ(exif_orientation(mm), 3);
    // Data that ends too early counts as orientation 1, which leaves the picture as it is.
    EXPECT_EQ(exif_orientation("Exif"), 1);
    // The directory's offset points far past the 14 bytes there are, and this too must give 1.
    EXPECT_EQ(exif_orientation(std::string("Exif\0\0II*\0\xff\xff\0\0", 14)), 1);

    // a 3×2 picture whose values name their position: v = 10·y + x
    Image img(3, 2, 1);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) img.row(y)[x] = static_cast<std::uint8_t>(10 * y + x);
    struct Row {
        int orientation, w, h;
        // Takes the type of the picture's own buffer, so the two can be compared directly.
        decltype(Image::pixels) pixels;
    };
    // Orientations 5 to 8 swap width and height. For 6, a quarter turn clockwise, the left column
    // read upwards (10, 0) becomes the top row, then 11, 1 and 12, 2.
    std::vector<Row> rows = {
        {1, 3, 2, {0, 1, 2, 10, 11, 12}}, {2, 3, 2, {2, 1, 0, 12, 11, 10}}, {3, 3, 2, {12, 11, 10, 2, 1, 0}},
        {4, 3, 2, {10, 11, 12, 0, 1, 2}}, {5, 2, 3, {0, 10, 1, 11, 2, 12}}, {6, 2, 3, {10, 0, 11, 1, 12, 2}},
        {7, 2, 3, {12, 2, 11, 1, 10, 0}}, {8, 2, 3, {2, 12, 1, 11, 0, 10}},
    };
    for (const Row& r : rows) {
        Image out = apply_orientation(img, r.orientation);
        EXPECT_EQ(out.width, r.w) << r.orientation;
        EXPECT_EQ(out.height, r.h) << r.orientation;
        EXPECT_EQ(out.pixels, r.pixels) << r.orientation;
    }
}

TEST(MediaKind, RecognisedByTheirFirstBytes) {
    struct Row {
        std::string head;
        std::optional<Container> kind;
    };
    // The s suffix keeps zero bytes inside a literal, where a plain one would end at the first.
    // WebP and WAV share RIFF and differ only from the ninth byte. Four FF bytes start like an MP3
    // frame but are no valid frame header, so they must not be recognised.
    std::vector<Row> rows = {
        {"\x89PNG\r\n\x1a\n....", Container::Png},
        {"\xFF\xD8\xFF\xE0", Container::Jpeg},
        {"RIFF\x10\0\0\0WEBPVP8 "s, Container::Webp},
        {"RIFF\x10\0\0\0WAVEfmt "s, Container::Wav},
        {"fLaC\0\0\0\x22"s, Container::Flac},
        {"OggS\0\x02"s, Container::Ogg},
        {"ID3\x04\0\0"s, Container::Mp3},
        {"\xFF\xFB\x90\x64", Container::Mp3},
        {std::string("\0\0\0\x20" "ftypisom", 12), Container::IsoMedia},
        {std::string("\0\0\0\x14" "ftypqt  ", 12), Container::IsoMedia},
        {"\x1A\x45\xDF\xA3\x01", Container::Matroska},
        {"GIF89a", std::nullopt},
        {"\xFF\xFF\xFF\xFF", std::nullopt},
        {"", std::nullopt},
    };
    for (const Row& r : rows) EXPECT_EQ(sniff_container(r.head), r.kind) << r.head;
}

TEST(OutputStage, FilesTakeTheirNamesOnlyOnCommit) {
    TempDir dir;
    auto write = [](const fs::path& p) { std::ofstream(p) << "data"; };
    {
        // The stage lives in an inner block: its destructor has to run before the folder is
        // checked. This one is never committed.
        OutputStage stage(dir.path());
        write(stage.stage("protected.png"));
        write(stage.stage("thumb.jpg"));
        // The files are written by now, but not yet under their final names.
        EXPECT_FALSE(fs::exists(dir / "protected.png"));
    }
    EXPECT_TRUE(fs::is_empty(dir.path())) << "a run that fails leaves nothing";
    {
        OutputStage stage(dir.path());
        write(stage.stage("protected.png"));
        write(stage.stage("thumb.jpg"));
        ASSERT_TRUE(stage.commit().ok());
    }
    EXPECT_TRUE(fs::exists(dir / "protected.png"));
    EXPECT_TRUE(fs::exists(dir / "thumb.jpg"));
    // Exactly two entries, so a commit leaves no staging files behind either.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST(OutputStage, AFailedCommitTakesBackWhatItNamed) {
    TempDir dir;
    {
        OutputStage stage(dir.path());
        std::ofstream(stage.stage("thumb.jpg")) << "x";
        stage.stage("protected.png");  // never written: its rename fails
        EXPECT_FALSE(stage.commit().ok());
    }
    // Checked after the stage is gone: neither the finished thumb.jpg nor its staged file may
    // remain.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}
