// Sound files cut short or with damaged bytes are refused in words, and leave
// nothing behind; stray bytes after a whole sound are only a warning, and a
// WAV that does not know its length is read to its end.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <random>

#include "engine_process.h"
#include "media_fixtures.h"
#include "support/temp_dir.h"
#include "platform/json.h"

using namespace engine_test;

namespace {

std::string bytes_of(const fs::path& p) { return read_all(p); }

void write_bytes(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The first `keep` bytes of a file.
fs::path cut(const fs::path& whole, const std::string& name, std::size_t keep) {
    fs::path p = whole.parent_path() / name;
    write_bytes(p, bytes_of(whole).substr(0, keep));
    return p;
}

// Twenty runs of random bytes written over the middle of the file, as a bad copy leaves them.
fs::path scrambled(const fs::path& whole, const std::string& name) {
    std::string b = bytes_of(whole);
    std::mt19937 random(7);
    for (std::size_t k = 0; k < 20; ++k)
        for (std::size_t j = 0; j < 64; ++j) b[b.size() / 4 + k * b.size() / 40 + j] = static_cast<char>(random() & 0xFF);
    fs::path p = whole.parent_path() / name;
    write_bytes(p, b);
    return p;
}

fs::path with_tail(const fs::path& whole, const std::string& name, const std::string& tail) {
    fs::path p = whole.parent_path() / name;
    write_bytes(p, bytes_of(whole) + tail);
    return p;
}

Json harmony(const std::string& format) {
    return {{"methods", {"harmony"}}, {"format", format}, {"intensity", 0.05}, {"target", ""}};
}

std::uint32_t le32(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b.at(at + i));
    return v;
}

// The engine's --probe record of one file.
Json probe_record(const fs::path& p) {
    Finished f = run_engine({"--probe", p.string()});
    EXPECT_EQ(f.lines.size(), 1u) << f.out;
    return f.lines.empty() ? Json() : f.lines[0];
}

// Sample values ffmpeg decodes from a file, as 32-bit floats.
std::size_t decoded_values(const fs::path& p) {
    Finished f = run_program({"ffmpeg", "-nostdin", "-loglevel", "error", "-i", p.string(), "-f", "f32le", "pipe:1"});
    EXPECT_EQ(f.exit_code, 0) << f.err;
    return f.out.size() / sizeof(float);
}

}  // namespace

TEST(SoundDamage, ACutOrDamagedSoundIsRefusedAndLeavesNothing) {
    TempDir dir;
    auto make = [&](const std::string& name, std::vector<std::string> codec) {
        return make_sound(dir.path(), name, codec, 4.1);
    };
    fs::path flac = make("whole.flac", {}), wav = make("whole.wav", {"-c:a", "pcm_s16le"}),
             mp3 = make("whole.mp3", {"-c:a", "libmp3lame"}), ogg = make("whole.ogg", {"-c:a", "libvorbis"}),
             opus = make("whole.opus", {"-c:a", "libopus", "-ar", "48000"}),
             mka = make("whole.mka", {"-c:a", "aac"});
    struct Row {
        fs::path input;
        std::string format;
    };
    const std::vector<Row> rows = {
        {cut(flac, "first-20000.flac", 20000), "original"},
        {cut(wav, "cut.wav", fs::file_size(wav) / 3), "original"},
        {cut(mp3, "cut.mp3", fs::file_size(mp3) / 3), "original"},
        {cut(ogg, "cut.ogg", fs::file_size(ogg) / 3), "lossless"},
        {cut(opus, "cut.opus", fs::file_size(opus) / 3), "original"},
        {cut(mka, "cut.mka", fs::file_size(mka) / 3), "original"},
        {scrambled(flac, "scrambled.flac"), "original"},
        {scrambled(mp3, "scrambled.mp3"), "lossless"},
        {scrambled(ogg, "scrambled.ogg"), "original"},
        {scrambled(mka, "scrambled.mka"), "original"},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input.filename().string());
        fs::path out = dir / ("out" + std::to_string(++n));
        fs::create_directory(out);
        Finished f = protect(harmony(row.format), row.input, out);
        EXPECT_NE(f.exit_code, 0) << f.summary();
        auto errors = f.events("error");
        ASSERT_EQ(errors.size(), 1u) << f.out;
        EXPECT_EQ(errors[0]["error"].get<std::string>().rfind("The sound is damaged or incomplete (", 0), 0u)
            << errors[0];
        EXPECT_TRUE(folder_entries(out).empty()) << "the out folder must stay empty";
    }
}

TEST(SoundDamage, StrayBytesAfterAWholeSoundAreAWarningAndTheSoundComesThrough) {
    TempDir dir;
    fs::path mp3 = make_sound(dir.path(), "whole.mp3", {"-c:a", "libmp3lame"}, 2.0);
    // the start of a frame after the last one, as a cut-off copy of a longer file leaves it
    const std::string bytes = bytes_of(mp3);
    fs::path input = with_tail(mp3, "tail.mp3", bytes.substr(bytes.size() / 2, 300));
    Json done = protect_done(harmony("lossless"), input, dir / "out");
    EXPECT_TRUE(has_warning(done, "small fault at its end")) << done;
    std::vector<float> written = read_samples(dir / "out" / "protected.flac");
    Finished decoded = run_program({"ffmpeg", "-nostdin", "-loglevel", "quiet", "-i", mp3.string(), "-f", "f32le", "pipe:1"});
    EXPECT_EQ(written.size(), decoded.out.size() / sizeof(float));
}

TEST(SoundDamage, AWholeSoundIsTakenWholeWhateverItsHeaderLeavesOut) {
    TempDir dir;
    // a VBR MP3 without its Xing header, and a FLAC written to a pipe (its
    // header cannot say how long it is): neither declares a length
    fs::path mp3 = make_sound(dir.path(), "vbr.mp3", {"-c:a", "libmp3lame", "-q:a", "2", "-write_xing", "0"}, 3.0);
    fs::path flac = dir / "piped.flac";
    Finished piped = run_program({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "sine=f=330:d=3",
                                  "-c:a", "flac", "-f", "flac", "pipe:1"});
    ASSERT_EQ(piped.exit_code, 0);
    write_bytes(flac, piped.out);
    for (const fs::path& input : {mp3, flac}) {
        SCOPED_TRACE(input.filename().string());
        fs::path out = dir / ("out-" + input.stem().string());
        Json done = protect_done(harmony("lossless"), input, out);
        EXPECT_TRUE(done["warnings"].empty()) << done;
        Finished source = run_program({"ffmpeg", "-nostdin", "-loglevel", "quiet", "-i", input.string(), "-f", "f32le", "pipe:1"});
        Finished written = run_program({"ffmpeg", "-nostdin", "-loglevel", "quiet", "-i", (out / "protected.flac").string(),
                                        "-f", "f32le", "pipe:1"});
        EXPECT_GT(source.out.size(), 0u);
        EXPECT_EQ(written.out.size(), source.out.size()) << "every sample frame came through";
    }
}

// A WAV whose writer could not go back to fill in its sizes (ffmpeg writing
// to a pipe, a streaming recorder) leaves them at all ones, "not known": its
// sound runs to the end of the file.
TEST(SoundDamage, AWavOfUnknownLengthIsReadToItsEnd) {
    TempDir dir;
    struct Row {
        std::string name, codec, channels;
    };
    const std::vector<Row> rows = {
        {"s16-mono.wav", "pcm_s16le", "1"},
        {"s24-stereo.wav", "pcm_s24le", "2"},
        {"f32-stereo.wav", "pcm_f32le", "2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Finished piped = run_program({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "sine=f=440:d=0.5",
                                      "-ar", "44100", "-ac", row.channels, "-c:a", row.codec, "-f", "wav", "pipe:1"});
        ASSERT_EQ(piped.exit_code, 0) << piped.err;
        const fs::path input = dir / row.name;
        write_bytes(input, piped.out);
        // the fixture: both sizes say "not known", and ffprobe reads the half second
        ASSERT_EQ(le32(piped.out, 4), 0xFFFFFFFFu);
        const std::size_t data = piped.out.find("data");
        ASSERT_NE(data, std::string::npos);
        ASSERT_EQ(le32(piped.out, data + 4), 0xFFFFFFFFu);
        Json source = ffprobe(input);
        ASSERT_NEAR(std::stod(source["format"].value("duration", "0")), 0.5, 0.001) << source;

        Json probed = probe_record(input);
        EXPECT_FALSE(probed.contains("error")) << probed;
        EXPECT_NEAR(probed.value("seconds", 0.0), 0.5, 0.001) << probed;

        fs::path out = dir / ("out-" + row.name);
        Json done = protect_done(harmony("original"), input, out);
        if (done.is_null()) continue;
        EXPECT_TRUE(done["warnings"].empty()) << done;
        Json written = ffprobe(out / "protected.wav");
        EXPECT_NEAR(std::stod(written["format"].value("duration", "0")), 0.5, 0.001) << written;
        EXPECT_EQ(decoded_values(out / "protected.wav"), decoded_values(input)) << "every sample frame came through";
    }
}
