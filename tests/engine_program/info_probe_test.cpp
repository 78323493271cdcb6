// The engine's --info and --probe runs, as the app starts them.

#include <gtest/gtest.h>

#include <fstream>

#include <zlib.h>

#include "engine_process.h"
#include "media_fixtures.h"
#include "support/temp_dir.h"
#include "platform/json.h"

using namespace engine_test;

namespace {

// Starts the built engine with --info or --probe and checks the JSON lines it prints. The probe
// tests put their files in a temporary folder, made by ffmpeg through the fixture helpers or byte
// by byte with write_file, and pass the paths as arguments. Records are matched to paths by
// position, so the line count is asserted before lines are indexed. run_engine has already parsed
// the lines; expect_compact_lines goes back to the raw text to check their layout.
void write_file(const fs::path& p, const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are on file before the
    // engine starts. Binary mode and the string's own length keep zero bytes and line feeds as
    // given.
    std::ofstream(p, std::ios::binary) << bytes;
}

// Every line is one compact JSON object and the output ends with a line feed.
void expect_compact_lines(const Finished& f) {
    // back() needs a non-empty string. A failed ASSERT leaves only this helper, and the calling
    // test goes on.
    ASSERT_FALSE(f.out.empty());
    EXPECT_EQ(f.out.back(), '\n');
    for (const Json& line : f.lines) {
        ASSERT_TRUE(line.is_object()) << f.out;
        // dump() writes no spaces and sorts the keys, so the engine's own keys must be in
        // alphabetical order too: {"b":1,"a":2} parses well but is not found in the output.
        EXPECT_NE(f.out.find(line.dump() + "\n"), std::string::npos) << "not compact: " << f.out;
    }
}

}  // namespace

TEST(EngineInfo, ListsTheStandardMethodsAndExitsZero) {
    Finished f = run_engine({"--info"});
    EXPECT_EQ(f.exit_code, 0);
    ASSERT_EQ(f.lines.size(), 1u) << f.out;
    expect_compact_lines(f);
    EXPECT_EQ(f.lines[0]["event"], "info");
    // Arrays compare in order, so the order of the methods is fixed here as well as the set.
    EXPECT_EQ(f.lines[0]["methods"], Json::parse(R"(["glaze","nightshade","harmony","vanish"])"));
}

TEST(EngineProbe, OneRecordPerPathInOrderWithWhatEachKindHas) {
    TempDir dir;
    struct Row {
        fs::path path;
        std::string type;
        int width, height;      // 0: not expected
        double seconds;         // 0: not expected
    };
    // Pictures expect no seconds, sounds no size, and videos both. Ten frames at the fixture's 10
    // frames a second make the 1.0 s of the video rows.
    std::vector<Row> rows = {
        {make_picture(dir.path(), "a.png", 160, 120), "image", 160, 120, 0},
        {make_picture(dir.path(), "b.jpg", 64, 32, {"-q:v", "3"}), "image", 64, 32, 0},
        {make_picture(dir.path(), "c.jpeg", 48, 40, {"-q:v", "3"}), "image", 48, 40, 0},
        {make_picture(dir.path(), "d.webp", 50, 30, {"-c:v", "libwebp"}), "image", 50, 30, 0},
        {make_sound(dir.path(), "e.wav", {}, 1.0), "audio", 0, 0, 1.0},
        {make_sound(dir.path(), "f.mp3", {"-c:a", "libmp3lame"}, 1.0), "audio", 0, 0, 1.0},
        {make_sound(dir.path(), "g.flac", {}, 1.0), "audio", 0, 0, 1.0},
        {make_sound(dir.path(), "h.ogg", {"-c:a", "libvorbis"}, 1.0), "audio", 0, 0, 1.0},
        {make_video(dir.path(), "i.mp4", h264_aac(), 10), "video", 64, 48, 1.0},
        {make_video(dir.path(), "j.mov", h264_aac(), 10), "video", 64, 48, 1.0},
        {make_video(dir.path(), "k.mkv", ffv1_flac(), 10), "video", 64, 48, 1.0},
    };
    std::vector<std::string> args = {"--probe"};
    for (auto& r : rows) args.push_back(r.path.string());
    Finished f = run_engine(args);
    ASSERT_EQ(f.exit_code, 0) << f.summary();
    ASSERT_EQ(f.lines.size(), rows.size()) << f.out;
    expect_compact_lines(f);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].path.filename().string());
        const Json& r = f.lines[i];
        EXPECT_FALSE(r.contains("error")) << r;
        EXPECT_FALSE(r.contains("event"));
        EXPECT_EQ(r["type"], rows[i].type);
        // substr(1) drops the dot. The extension is reported as the name spells it, so "jpeg" is
        // not turned into "jpg".
        EXPECT_EQ(r["ext"], rows[i].path.extension().string().substr(1));
        EXPECT_EQ(r["size"], fs::file_size(rows[i].path));
        if (rows[i].width) {
            EXPECT_EQ(r["width"], rows[i].width);
            EXPECT_EQ(r["height"], rows[i].height);
        }
        if (rows[i].type == "image") {
            // 160 × 120 is 0.0192 megapixels; the tolerance lets a figure rounded to 0.02 pass.
            EXPECT_NEAR(r["megapixels"].get<double>(), rows[i].width * rows[i].height / 1e6, 0.01);
        }
        if (rows[i].seconds > 0) {
            // MP3 and AAC code sound in whole blocks and pad the ends, so the length can't be held
            // to exactly 1.0 s.
            EXPECT_NEAR(r["seconds"].get<double>(), rows[i].seconds, 0.1);
        } else {
            // For a picture the key must be absent, not 0.
            EXPECT_FALSE(r.contains("seconds"));
        }
    }
}

TEST(EngineProbe, KindComesFromTheContentNotTheName) {
    TempDir dir;
    fs::path png_named_mp3 = dir / "picture.mp3", wav_named_png = dir / "sound.png";
    // ffmpeg picks the format by the extension, so each file is made under its true name first and
    // then copied to the misleading one.
    fs::copy_file(make_picture(dir.path(), "p.png"), png_named_mp3);
    fs::copy_file(make_sound(dir.path(), "s.wav"), wav_named_png);
    Finished f = run_engine({"--probe", png_named_mp3.string(), wav_named_png.string()});
    ASSERT_EQ(f.exit_code, 0);
    ASSERT_EQ(f.lines.size(), 2u);
    EXPECT_EQ(f.lines[0]["type"], "image");
    // The type follows the content while ext still follows the name, so the two disagree on
    // purpose.
    EXPECT_EQ(f.lines[0]["ext"], "mp3");
    EXPECT_EQ(f.lines[0]["width"], 160);
    EXPECT_EQ(f.lines[1]["type"], "audio");
    EXPECT_EQ(f.lines[1]["ext"], "png");
}

TEST(EngineProbe, UnreadableFilesGetARecordWithAReasonAndTheRunStillSucceeds) {
    TempDir dir;
    fs::path good = make_picture(dir.path(), "good.png");
    std::string png = read_all(good);
    write_file(dir / "empty.jpg", "");
    write_file(dir / "noise.png", std::string(300, '\x5a'));
    write_file(dir / "notes.txt", "just some text\n");
    write_file(dir / "cut.png", png.substr(0, 20));  // the signature and half a header
    // The first 12 bytes are enough to look like an MP4, and the filler after them is no valid
    // content. The literal is split because the f of ftyp would otherwise be read as part of the
    // hex escape, and the length is given because the text starts with zero bytes.
    write_file(dir / "bad.mp4", std::string("\0\0\0\x18" "ftypisom", 12) + std::string(200, '\x01'));
    write_file(dir / "bad.wav", std::string("RIFF\x24\0\0\0WAVEjunk", 16));
    fs::create_directory(dir / "folder.png");
    struct Row {
        std::string name, error_part;
    };
    // The expected words are only part of each message. missing.png is never created, and
    // folder.png is a directory in spite of its name.
    std::vector<Row> rows = {
        {"empty.jpg", "empty"},           {"noise.png", "not supported"}, {"notes.txt", "not supported"},
        {"cut.png", "damaged"},           {"bad.mp4", "video"},           {"bad.wav", "sound"},
        {"missing.png", "not found"},     {"folder.png", "folder"},
    };
    std::vector<std::string> args = {"--probe"};
    for (auto& r : rows) args.push_back((dir / r.name).string());
    // The good picture comes last, so its record shows that the run went on after all the bad
    // ones.
    args.push_back(good.string());
    Finished f = run_engine(args);
    ASSERT_EQ(f.exit_code, 0) << f.summary();
    ASSERT_EQ(f.lines.size(), rows.size() + 1) << f.out;
    EXPECT_TRUE(f.events("error").empty()) << "a bad file must not fail the whole run";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        const Json& r = f.lines[i];
        ASSERT_TRUE(r.contains("error")) << r;
        EXPECT_NE(r["error"].get<std::string>().find(rows[i].error_part), std::string::npos) << r["error"];
        EXPECT_FALSE(r.contains("type"));
    }
    EXPECT_EQ(f.lines.back()["type"], "image");
}

TEST(EngineProbe, APathThatLooksLikeAnOptionIsStillAPath) {
    // Taken as an option, --info would print an info event without an error. Taken as a path, it
    // names a file that does not exist and gets an error record.
    Finished f = run_engine({"--probe", "--info"});
    EXPECT_EQ(f.exit_code, 0);
    ASSERT_EQ(f.lines.size(), 1u);
    EXPECT_TRUE(f.lines[0].contains("error"));
}

TEST(EngineProbe, APictureTooLargeToProtectIsRefusedBeforeTheRun) {
    TempDir dir;
    // a PNG whose header names 20000 × 10001 pixels: more than can be protected
    auto chunk = [](const std::string& type, const std::string& data) {
        // A PNG chunk is the data's length, the type, the data and a checksum. The checksum covers
        // type and data but not the length, so those two are joined first.
        std::string body = type + data, out;
        auto put32 = [&](std::uint32_t v) {
            // Highest byte first: 20000 is 0x4E20 and comes out as 00 00 4E 20.
            for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>(v >> s));
        };
        put32(static_cast<std::uint32_t>(data.size()));
        out += body;
        // The checksum is a correct one, so the header can't be refused as damaged before its size
        // is looked at.
        put32(static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
        return out;
    };
    // 0x4E20 is 20000 and 0x2711 is 10001, together 200,020,000 pixels, at 8 bits a channel in
    // RGB.
    std::string ihdr("\x00\x00\x4e\x20\x00\x00\x27\x11\x08\x02\x00\x00\x00", 13);
    write_file(dir / "huge.png", std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) +
                                     chunk("IDAT", std::string("\x78\x9c\x03\x00", 4)) + chunk("IEND", ""));
    Finished f = run_engine({"--probe", (dir / "huge.png").string()});
    ASSERT_EQ(f.lines.size(), 1u) << f.out;
    EXPECT_EQ(f.lines[0]["error"], "The picture is too large to protect.");
    EXPECT_FALSE(f.lines[0].contains("type"));
}
