// Sound files cut short, with damaged bytes or with a length no sound can
// have are refused in words, and leave nothing behind; stray bytes after a
// whole sound are only a warning, and a WAV that does not know its length is
// read to its end.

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

// The page checksum of Ogg: CRC-32 with the polynomial 04C11DB7, not
// reflected, over the page with its checksum field zeroed.
std::uint32_t ogg_crc(const std::string& page) {
    std::uint32_t crc = 0;
    for (char c : page) {
        crc ^= static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 24;
        for (int bit = 0; bit < 8; ++bit) crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// An Ogg file whose last page gives the granule position granule, its
// checksum made right again: only the position is wrong.
fs::path with_last_granule(const fs::path& whole, const std::string& name, std::uint64_t granule) {
    std::string b = bytes_of(whole);
    const std::size_t page = b.rfind("OggS");
    const std::size_t segments = static_cast<unsigned char>(b.at(page + 26));
    std::size_t end = page + 27 + segments;
    for (std::size_t i = 0; i < segments; ++i) end += static_cast<unsigned char>(b.at(page + 27 + i));
    EXPECT_EQ(end, b.size()) << "the last page ends the file";
    for (int i = 0; i < 8; ++i) b[page + 6 + i] = static_cast<char>(granule >> (8 * i));
    for (int i = 0; i < 4; ++i) b[page + 22 + i] = 0;
    const std::uint32_t crc = ogg_crc(b.substr(page, end - page));
    for (int i = 0; i < 4; ++i) b[page + 22 + i] = static_cast<char>(crc >> (8 * i));
    fs::path p = whole.parent_path() / name;
    write_bytes(p, b);
    return p;
}

// An MP3 whose LAME tag (libmp3lame's, which ffmpeg signs "Lavc") gives the
// encoder's delay and padding as these, 12 bits each.
fs::path with_lame_delay(const fs::path& whole, const std::string& name, unsigned delay, unsigned padding) {
    std::string b = bytes_of(whole);
    const std::size_t tag = b.find("Lavc", b.find("Info"));
    EXPECT_NE(tag, std::string::npos) << "an Info header with a LAME tag";
    b[tag + 21] = static_cast<char>(delay >> 4);
    b[tag + 22] = static_cast<char>((delay & 0x0F) << 4 | padding >> 8);
    b[tag + 23] = static_cast<char>(padding & 0xFF);
    fs::path p = whole.parent_path() / name;
    write_bytes(p, b);
    return p;
}

// The engine's --probe record of one file.
Json probe_record(const fs::path& p) {
    Finished f = run_engine({"--probe", p.string()});
    EXPECT_EQ(f.lines.size(), 1u) << f.out;
    return f.lines.empty() ? Json() : f.lines[0];
}

// The text of a run's one error line ("" unless it has exactly one).
std::string error_of(const Finished& f) {
    auto errors = f.events("error");
    return errors.size() == 1 ? errors[0].value("error", "") : "";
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

// A header whose length no sound can have (an Ogg granule position past the
// signed range; more MP3 encoder delay and padding than the frames hold)
// marks a damaged file, refused by the probe and by a run alike.
TEST(SoundDamage, AHeaderLengthThatCannotBeTrueIsRefused) {
    TempDir dir;
    fs::path vorbis = make_sound(dir.path(), "whole.ogg", {"-c:a", "libvorbis"}, 1.0),
             opus = make_sound(dir.path(), "whole.opus", {"-c:a", "libopus", "-ar", "48000"}, 1.0),
             mp3 = make_sound(dir.path(), "short.mp3", {"-c:a", "libmp3lame"}, 0.05);
    constexpr std::uint64_t kTop = std::uint64_t{1} << 63;
    const std::vector<fs::path> oggs = {with_last_granule(vorbis, "granule-2^63.ogg", kTop + 44100),
                                        with_last_granule(opus, "granule-2^63.opus", kTop)};
    for (const fs::path& ogg : oggs) {
        SCOPED_TRACE(ogg.filename().string());
        // the fixture: ffmpeg finds every page whole (its checksum is right) and reads the position as below zero
        Finished read = run_program({"ffmpeg", "-nostdin", "-v", "warning", "-i", ogg.string(), "-f", "null", "-"});
        EXPECT_EQ(read.err.find("CRC mismatch"), std::string::npos) << read.err;
        EXPECT_TRUE(read.err.find("invalid pts -") != std::string::npos ||
                    read.err.find("granule pos -") != std::string::npos)
            << read.err;
    }
    // 0.05 s is three frames of 1152: 3456 sample frames
    const std::vector<std::pair<unsigned, unsigned>> delays = {{0, 4095}, {576, 3000}};
    std::vector<fs::path> mp3s;
    for (auto [delay, padding] : delays) {
        fs::path p = with_lame_delay(mp3, "delay-" + std::to_string(delay) + "-padding-" + std::to_string(padding) + ".mp3",
                                     delay, padding);
        mp3s.push_back(p);
        // the fixture: ffprobe sees three packets, the first to skip the delay
        // (and the decoder's own 529), and more to cut off at the end than they hold
        Finished packets = run_program({"ffprobe", "-v", "error", "-show_entries",
                                        "packet=duration:packet_side_data=skip_samples,discard_padding", "-of", "json",
                                        p.string()});
        Json list = Json::parse(packets.out, nullptr, false)["packets"];
        ASSERT_EQ(list.size(), 3u) << packets.out;
        long long skipped = 0;
        for (const Json& packet : list)
            for (const Json& side : packet.value("side_data_list", Json::array()))
                skipped += side.value("skip_samples", 0LL) + side.value("discard_padding", 0LL);
        EXPECT_EQ(list[0]["side_data_list"][0].value("skip_samples", -1), static_cast<int>(delay) + 529) << packets.out;
        EXPECT_GT(delay + padding, 3u * 1152) << "more than the frames hold";
        EXPECT_GE(skipped, 3 * 1152) << "ffmpeg cuts off every sample: " << packets.out;
    }

    std::vector<fs::path> inputs = oggs;
    inputs.insert(inputs.end(), mp3s.begin(), mp3s.end());
    int n = 0;
    for (const fs::path& input : inputs) {
        SCOPED_TRACE(input.filename().string());
        Json probed = probe_record(input);
        EXPECT_EQ(probed.value("error", "").rfind("The sound is damaged or incomplete (", 0), 0u) << probed;
        EXPECT_FALSE(probed.contains("seconds")) << probed;
        for (const char* format : {"original", "lossless"}) {
            fs::path out = dir / ("out" + std::to_string(++n));
            fs::create_directory(out);
            Finished f = protect(harmony(format), input, out);
            EXPECT_NE(f.exit_code, 0) << f.summary();
            EXPECT_EQ(error_of(f).rfind("The sound is damaged or incomplete (", 0), 0u) << f.out;
            EXPECT_TRUE(folder_entries(out).empty()) << "the out folder must stay empty";
        }
    }
}

// A sound file that ffprobe and libsndfile cannot read at all is called a
// sound; a sound-only MP4 or Matroska file goes by its name.
TEST(SoundDamage, AnUnreadableSoundFileIsCalledASound) {
    TempDir dir;
    const std::string sound = "The sound is damaged or in a form that cannot be read.";
    const std::string video = "The video is damaged or in a form that cannot be read.";
    struct Row {
        std::string made_as, name;
        std::size_t kept;  // bytes kept from the start: what tells the kind
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"whole.wav", "damaged.wav", 12, sound},   {"whole.flac", "damaged.flac", 4, sound},
        {"whole.mp3", "damaged.mp3", 10, sound},   {"whole.ogg", "damaged.ogg", 4, sound},
        {"whole.m4a", "damaged.m4a", 12, sound},   {"whole.m4a", "damaged.mp4", 12, video},
        {"whole.mka", "damaged.mka", 4, sound},    {"whole.mka", "damaged.mkv", 4, video},
    };
    std::mt19937 random(11);
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (!fs::exists(dir / row.made_as)) make_sound(dir.path(), row.made_as, {}, 1.0);
        std::string b = bytes_of(dir / row.made_as);
        for (std::size_t i = row.kept; i < b.size(); ++i) b[i] = static_cast<char>(random() & 0xFF);
        const fs::path input = dir / row.name;
        write_bytes(input, b);
        // the fixture: ffprobe finds no sound or picture in it (random bytes can pass for text)
        Finished streams = run_program(
            {"ffprobe", "-v", "quiet", "-show_entries", "stream=codec_type", "-of", "csv=p=0", input.string()});
        ASSERT_EQ(streams.out.find("audio"), std::string::npos) << streams.out;
        ASSERT_EQ(streams.out.find("video"), std::string::npos) << streams.out;

        EXPECT_EQ(probe_record(input).value("error", ""), row.expected);
        fs::path out = dir / ("out" + std::to_string(++n));
        fs::create_directory(out);
        Finished f = protect(harmony("original"), input, out);
        EXPECT_NE(f.exit_code, 0) << f.summary();
        EXPECT_EQ(error_of(f), row.expected) << f.out;
        EXPECT_TRUE(folder_entries(out).empty()) << "the out folder must stay empty";
    }
}
