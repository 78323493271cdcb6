// The sound of a protected video: every track the output carries is
// protected like the first.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>

#include "engine_process.h"
#include "media_fixtures.h"
#include "support/temp_dir.h"
#include "platform/json.h"
#include "protect/video_sound.h"

using namespace engine_test;

namespace {

// One sound track of a file as mono floats at 48 kHz.
std::vector<float> track_samples(const fs::path& file, int track) {
    Finished f = run_program({"ffmpeg", "-nostdin", "-loglevel", "error", "-i", file.string(), "-map",
                              "0:a:" + std::to_string(track), "-ac", "1", "-ar", "48000", "-f", "f32le", "pipe:1"});
    EXPECT_EQ(f.exit_code, 0) << f.err;
    std::vector<float> samples(f.out.size() / sizeof(float));
    std::memcpy(samples.data(), f.out.data(), samples.size() * sizeof(float));
    return samples;
}

double largest_difference(const std::vector<float>& a, const std::vector<float>& b) {
    double m = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) m = std::max(m, std::abs(double(a[i]) - b[i]));
    return m;
}

// A video of 4 s with sound (track 2), whose sound alone is damaged by change(block, file bytes).
fs::path with_sound_changed(const fs::path& whole, const std::string& name,
                            const std::function<void(const MatroskaBlock&, std::string&)>& change) {
    std::string bytes = read_all(whole), changed = bytes;
    matroska_blocks(bytes, [&](const MatroskaBlock& block) {
        if (block.track == 2) change(block, changed);
    });
    EXPECT_NE(changed, bytes);
    fs::path p = whole.parent_path() / name;
    std::ofstream(p, std::ios::binary) << changed;
    return p;
}

}  // namespace

TEST(VideoSound, ADamagedOrCutSoundTrackIsRefusedAndLeavesNothing) {
    TempDir dir;
    fs::path whole = dir / "whole.mkv";
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=4", "-f", "lavfi", "-i", "sine=d=4", "-map", "0:v", "-map",
            "1:a", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", whole.string()});
    std::mt19937 random(7);
    // random bytes over every third sound block of the middle seconds
    int nth = 0;
    fs::path scrambled = with_sound_changed(whole, "scrambled.mkv", [&](const MatroskaBlock& block, std::string& b) {
        if (block.ms < 1000 || block.ms >= 3000 || nth++ % 3) return;
        for (std::size_t i = 0; i < block.data_size; ++i) b[block.data_at + i] = static_cast<char>(random() & 0xFF);
    });
    // every sound block from 2 s on made a void element of the same size, the container's duration left as it was
    fs::path cut = with_sound_changed(whole, "cut.mkv", [&](const MatroskaBlock& block, std::string& b) {
        if (block.ms >= 2000) b[block.id_at] = static_cast<char>(0xEC);
    });
    for (const fs::path& input : {scrambled, cut}) {
        SCOPED_TRACE(input.filename().string());
        // the picture itself is whole
        Finished picture = run_program({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-i",
                                        input.string(), "-map", "0:v", "-f", "null", "-"});
        EXPECT_EQ(picture.err, "");
        for (const char* format : {"original", "lossless"}) {
            SCOPED_TRACE(format);
            fs::path out = dir / (input.stem().string() + "-" + format);
            fs::create_directory(out);
            Finished f = protect({{"methods", {"harmony", "glaze"}}, {"format", format}, {"intensity", 0.05}, {"target", ""}},
                                 input, out);
            EXPECT_NE(f.exit_code, 0) << f.summary();
            auto errors = f.events("error");
            ASSERT_EQ(errors.size(), 1u) << f.out;
            EXPECT_EQ(errors[0].value("error", "").rfind("The sound is damaged or incomplete (", 0), 0u) << errors[0];
            EXPECT_TRUE(folder_entries(out).empty());
        }
    }
}

TEST(VideoSound, EveryTrackIsProtectedLikeTheFirst) {
    TempDir dir;
    // two tracks of different rates and channels, in a form MKV copies as it is
    fs::path input = dir / "two.mkv";
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x48:r=10:d=1", "-f", "lavfi", "-i", "sine=f=330:d=1:r=48000", "-f",
            "lavfi", "-i", "sine=f=550:d=1:r=44100", "-map", "0:v", "-map", "1:a", "-map", "2:a", "-ac:a:1", "2",
            "-c:v", "ffv1", "-c:a", "aac", "-metadata:s:a:1", "title=Commentary", input.string()});
    struct Row {
        std::string format, output, codec;
    };
    for (const Row& row : {Row{"lossless", "protected.mkv", "flac"}, Row{"original", "protected.mp4", "aac"}}) {
        SCOPED_TRACE(row.format);
        fs::path out = dir / row.format;
        Json done = protect_done({{"methods", {"harmony"}}, {"format", row.format}, {"intensity", 0.05}, {"target", ""}},
                                 input, out);
        EXPECT_FALSE(has_warning(done, "could not protect")) << done["warnings"];
        EXPECT_TRUE(done["metrics"]["SNR (dB)"].is_number());
        const fs::path written = out / row.output;
        Json probe = ffprobe(written);
        for (int track = 0; track < 2; ++track) {
            SCOPED_TRACE(track);
            const Json* sound = stream_of(probe, "audio", track);
            ASSERT_TRUE(sound);
            EXPECT_EQ((*sound)["codec_name"], row.codec);
            // protected: the sound differs from the source's beyond the codec's own rounding
            auto before = track_samples(input, track), after = track_samples(written, track);
            ASSERT_NEAR(static_cast<double>(after.size()), static_cast<double>(before.size()), 4800);
            EXPECT_GT(largest_difference(before, after), 1e-3);
        }
        if (row.format == "lossless") {
            EXPECT_EQ(lower_tags((*stream_of(probe, "audio", 1))["tags"])["title"], "Commentary");
        }
    }
}

namespace {

// The first sound track of a file as mono floats on the file's own clock: silence from
// its time 0 to where the track starts.
std::vector<float> sound_on_clock(const fs::path& file, int rate) {
    Finished f = run_program({"ffmpeg", "-nostdin", "-loglevel", "error", "-copyts", "-i", file.string(), "-map",
                              "0:a:0", "-af", "aresample=async=1:first_pts=0", "-ac", "1", "-ar", std::to_string(rate),
                              "-f", "f32le", "pipe:1"});
    EXPECT_EQ(f.exit_code, 0) << f.err;
    std::vector<float> samples(f.out.size() / sizeof(float));
    std::memcpy(samples.data(), f.out.data(), samples.size() * sizeof(float));
    return samples;
}

double start_of(const Json& probe, const std::string& type) {
    const Json* s = stream_of(probe, type);
    return s ? std::stod(s->value("start_time", "0")) : 0;
}

// How much later the sound starts than the picture, by ffprobe.
double sound_lead(const fs::path& file) {
    Json probe = ffprobe(file);
    return start_of(probe, "audio") - start_of(probe, "video");
}

// The written sound against the source's, each sample against the one played at the same
// moment of the picture (to the sample within a millisecond, which is all a Matroska
// clock tells), over the whole of the source's sound: a sound moved in time scores badly.
double snr_where_they_stand(const fs::path& source, const fs::path& written, int rate) {
    const std::vector<float> a = sound_on_clock(source, rate), b = sound_on_clock(written, rate);
    const long long a0 = std::llround(start_of(ffprobe(source), "video") * rate);
    const long long b0 = std::llround(start_of(ffprobe(written), "video") * rate);
    const long long reach = rate / 1000 + 1;
    double best = -1e9;
    for (long long lag = -reach; lag <= reach; ++lag) {
        double signal = 0, noise = 0;
        // the whole of the source's sound, also where it plays before the picture
        for (long long i = 0; i < static_cast<long long>(a.size()); ++i) {
            const double x = a[i];
            const long long j = b0 - a0 + i + lag;
            const double y = j >= 0 && j < static_cast<long long>(b.size()) ? b[j] : 0.0;
            signal += x * x;
            noise += (x - y) * (x - y);
        }
        best = std::max(best, 10 * std::log10(signal / noise));
    }
    return best;
}

}  // namespace

TEST(VideoSound, EveryStreamKeepsItsStartNextToTheOthers) {
    TempDir dir;
    const int rate = 44100;
    // noise: a sound moved in time matches itself nowhere
    fs::path picture = dir / "picture.mp4", sound = dir / "sound.m4a";
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x48:r=25:d=2", "-c:v", "libx264", "-preset", "ultrafast", "-g", "25",
            "-pix_fmt", "yuv420p", picture.string()});
    ffmpeg({"-f", "lavfi", "-i", "anoisesrc=d=2:c=pink:a=0.3:r=44100:seed=7", "-c:a", "aac", sound.string()});
    auto mux = [&](const std::string& name, const fs::path& later, const fs::path& first, bool sound_later) {
        fs::path p = dir / name;
        ffmpeg({"-itsoffset", "0.5", "-i", later.string(), "-i", first.string(), "-map", sound_later ? "1:v" : "0:v",
                "-map", sound_later ? "0:a" : "1:a", "-c", "copy", p.string()});
        return p;
    };
    const fs::path late_mp4 = mux("late.mp4", sound, picture, true), late_mkv = mux("late.mkv", sound, picture, true);
    const fs::path early_mp4 = mux("early.mp4", picture, sound, false), early_mkv = mux("early.mkv", picture, sound, false);
    // the picture's first 0.2 s cut away by its edit list, the sound's late start an empty edit
    const fs::path edited = dir / "edited.mp4";
    ffmpeg({"-ss", "0.2", "-i", late_mp4.string(), "-c", "copy", edited.string()});
    struct Row {
        fs::path input;
        double lead;  // of the sound over the picture
        std::vector<std::string> methods;
    };
    // the protected sound, and the source's own sound copied as it is
    const std::vector<Row> rows = {
        {late_mp4, 0.476, {"harmony"}},
        {late_mkv, 0.476, {"harmony"}},
        {early_mp4, -0.5, {"harmony"}},
        {early_mkv, -0.5, {"glaze"}},
        {edited, 0.276, {"harmony", "glaze"}},
    };
    // an AAC encoder's first packet comes one packet ahead of the sound (1024 samples), which
    // Matroska shows as the track's start
    const double packet = 1024.0 / rate + 0.002;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input.filename().string());
        ASSERT_NEAR(sound_lead(row.input), row.lead, packet);
        const bool protected_sound = row.methods[0] == "harmony";
        for (const char* format : {"original", "lossless"}) {
            SCOPED_TRACE(format);
            fs::path out = dir / (row.input.filename().string() + "-" + format);
            Json done = protect_done(job_settings(row.methods, format, 0.05), row.input, out);
            const fs::path written = out / done["output"].get<std::string>();
            EXPECT_NEAR(sound_lead(written), sound_lead(row.input), packet);
            const double snr = snr_where_they_stand(row.input, written, rate);
            if (protected_sound) {
                EXPECT_GT(snr, 10);
                EXPECT_NEAR(done["metrics"]["SNR (dB)"].get<double>(), snr, 0.1);
            } else {
                EXPECT_GT(snr, 40);
            }
        }
    }
}

TEST(VideoSound, TheSoundIsMeasuredWhereItStands) {
    TempDir dir;
    // a sound that starts 0.5 s after the picture; written copies of it a tenth quieter (20 dB),
    // where it stood and moved to the picture's start
    fs::path noise = dir / "noise.flac";
    ffmpeg({"-f", "lavfi", "-i", "anoisesrc=d=2:c=pink:a=0.3:r=48000", noise.string()});
    auto with_picture = [&](const std::string& name, const std::string& offset, const std::string& volume) {
        fs::path p = dir / name;
        ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x48:r=25:d=2.5", "-itsoffset", offset, "-i", noise.string(), "-af",
                "volume=" + volume, "-c:v", "ffv1", "-c:a", "flac", p.string()});
        return p;
    };
    const fs::path source = with_picture("source.mkv", "0.5", "1"), kept = with_picture("kept.mkv", "0.5", "0.9"),
                   moved = with_picture("moved.mkv", "0", "0.9");
    auto source_info = lke::probe_media(source, lke::Container::Matroska);
    ASSERT_TRUE(source_info.ok());
    std::vector<std::string> left_out;
    const auto tracks = lke::protectable_tracks(*source_info, left_out);
    ASSERT_EQ(tracks.size(), 1u);
    struct Row {
        fs::path written;
        double low, high;
    };
    for (const Row& row : {Row{kept, 19.5, 20.5}, Row{moved, -100, 3}}) {
        SCOPED_TRACE(row.written.filename().string());
        auto written_info = lke::probe_media(row.written, lke::Container::Matroska);
        ASSERT_TRUE(written_info.ok());
        auto snr = lke::measure_sound(source, lke::Container::Matroska, *source_info, tracks, row.written,
                                      lke::Container::Matroska, *written_info);
        ASSERT_TRUE(snr.ok()) << snr.error();
        ASSERT_TRUE(snr->has_value());
        EXPECT_GE(**snr, row.low);
        EXPECT_LE(**snr, row.high);
    }
}
