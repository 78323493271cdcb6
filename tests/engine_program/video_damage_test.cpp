// A damaged or cut-off video is refused with a clear text, and leaves nothing behind.

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "engine_process.h"
#include "media_fixtures.h"
#include "support/temp_dir.h"

using namespace engine_test;

// Makes short videos with ffmpeg, spoils chosen bytes and gives the result to the engine. A
// refusal must show three things together: a failing exit code, exactly one error event and an
// empty output folder. Later tests use the Matroska block positions to aim at single frames, which
// separates damage inside the picture from junk or loss after it. Generated noise uses fixed
// seeds, so the same bytes are written for the same input file.
TEST(VideoDamage, DamagedOrCutOffVideoIsRefusedAndLeavesNothing) {
    TempDir dir;
    fs::path whole = dir / "whole.mkv";
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=4", "-f", "lavfi", "-i", "sine=d=4", "-c:v", "libx264",
            "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", whole.string()});
    const std::string bytes = read_all(whole);
    struct Row {
        std::string name, content;
    };
    // random bytes written over both streams here and there, and the first two thirds alone
    std::string scrambled = bytes;
    std::mt19937 random(7);
    for (int k = 0; k < 40; ++k) {
        // The 40 spots start a tenth of the way in and spread over the next eight tenths. In a
        // file of 1,000,000 bytes they run from 100,000 to 880,000 in steps of 20,000, so the
        // opening headers stay readable and no write passes the end.
        std::size_t at = scrambled.size() / 10 + k * (scrambled.size() * 8 / 10) / 40;
        for (int i = 0; i < 64; ++i) scrambled[at + i] = static_cast<char>(random() & 0xFF);
    }
    for (const Row& row : {Row{"scrambled.mkv", scrambled}, Row{"cut.mkv", bytes.substr(0, bytes.size() * 2 / 3)}}) {
        SCOPED_TRACE(row.name);
        fs::path input = dir / row.name;
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // on disk before the engine opens it.
        std::ofstream(input, std::ios::binary) << row.content;
        for (const char* format : {"original", "lossless"}) {
            SCOPED_TRACE(format);
            fs::path out = dir / (row.name + "-" + format);
            // The folder is made here, so the emptiness check below looks at a folder that exists
            // whatever the engine did.
            fs::create_directory(out);
            Finished f = protect({{"methods", {"glaze"}}, {"format", format}, {"intensity", 0.05}, {"target", ""}},
                                 input, out);
            EXPECT_NE(f.exit_code, 0) << f.out;
            auto errors = f.events("error");
            // An assertion rather than an expectation, because the next check reads the first
            // element.
            ASSERT_EQ(errors.size(), 1u) << f.out;
            EXPECT_NE(errors[0].value("error", "").find("The video is damaged or incomplete"), std::string::npos)
                << errors[0];
            EXPECT_TRUE(folder_entries(out).empty());
        }
    }
}

namespace {

// Frames in a video's first picture stream, by counting its packets.
long long picture_packets(const fs::path& video) {
    Finished f = run_program({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                              "stream=nb_read_packets", "-of", "csv=p=0", video.string()});
    // Empty output converts to 0, so a failed ffprobe shows up as a wrong count.
    return std::atoll(f.out.c_str());
}

}  // namespace

TEST(VideoDamage, ANoteAfterTheLastWholeFrameIsAWarningAndDamageBeforeItIsRefused) {
    TempDir dir;
    fs::path mkv = dir / "whole.mkv", mp4 = dir / "whole.mp4";
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=4", "-f", "lavfi", "-i", "sine=d=4", "-c:v", "libx264",
            "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", mkv.string()});
    // The streams are copied, so both files hold the same coded frames. With faststart the index
    // sits ahead of the media data, and bytes appended later follow the media data directly.
    ffmpeg({"-i", mkv.string(), "-c", "copy", "-movflags", "+faststart", mp4.string()});
    const std::string bytes = read_all(mkv);
    std::vector<MatroskaBlock> pictures;
    matroska_blocks(bytes, [&](const MatroskaBlock& block) {
        // Track 1 is the picture; the sound's blocks are interleaved with it and must not be
        // counted as frames.
        if (block.track == 1) pictures.push_back(block);
    });
    // Four seconds at 25 frames a second. The frames picked below rely on this count.
    ASSERT_EQ(pictures.size(), 100u);
    const MatroskaBlock &middle = pictures[50], &last = pictures.back();
    // the frame's data past its first third made random: the decoder smears it and goes on
    auto smeared = [&](const MatroskaBlock& block) {
        // Works on a fresh copy of the file, so each variant has exactly one damaged frame.
        std::string b = bytes;
        std::mt19937 random(5);
        for (std::size_t i = block.data_size / 3; i < block.data_size; ++i) b[block.data_at + i] = static_cast<char>(random() & 0xFF);
        return b;
    };
    struct Row {
        std::string name, content;
        // Whether the engine should accept the file; it selects which half of the checks runs.
        bool taken;
        std::string format;
    };
    std::mt19937 random(3);
    std::string stray(300, '\0');
    for (char& c : stray) c = static_cast<char>(random() & 0xFF);
    // The dividing line is the last byte of the last picture frame. Up to there everything must be
    // whole, while what follows may be junk or missing. Cutting at half of that frame's data falls
    // on the refused side.
    const std::vector<Row> rows = {
        {"stray-bytes.mkv", bytes + stray, true, "original"},
        {"stray-bytes.mp4", read_all(mp4) + stray, true, "lossless"},
        // the file cut just after the last frame: the end of the sound and the index are gone, and the demuxer says so
        {"cut-after-last-frame.mkv", bytes.substr(0, last.data_at + last.data_size), true, "original"},
        {"cut-in-last-frame.mkv", bytes.substr(0, last.data_at + last.data_size / 2), false, "original"},
        {"last-frame-smeared.mkv", smeared(last), false, "lossless"},
        {"middle-frame-smeared.mkv", smeared(middle), false, "original"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::path input = dir / row.name;
        std::ofstream(input, std::ios::binary) << row.content;
        fs::path out = dir / ("out-" + row.name);
        fs::create_directory(out);
        Finished f = protect({{"methods", {"glaze"}}, {"format", row.format}, {"intensity", 0.05}, {"target", ""}},
                             input, out);
        if (row.taken) {
            ASSERT_EQ(f.exit_code, 0) << f.summary();
            const Json done = f.events("done").at(0);
            // a note from the decoder is said, never kept silent
            Finished decoded = run_program({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-i",
                                            input.string(), "-map", "0:v", "-f", "null", "-"});
            // The warning must appear exactly when that separate decode printed something. This
            // holds in both directions, so the rows need not say which files bring a note.
            EXPECT_EQ(has_warning(done, "small fault at its end"), !decoded.err.empty()) << done;
            // Accepting the file must not cost a frame: all 100 have to be in the output.
            EXPECT_EQ(picture_packets(out / done.value("output", "")), 100);
        } else {
            EXPECT_NE(f.exit_code, 0) << f.summary();
            auto errors = f.events("error");
            ASSERT_EQ(errors.size(), 1u) << f.out;
            // A search for the last match limited to position 0 succeeds only if the text begins
            // this way; the open bracket means that a detail follows.
            EXPECT_EQ(errors[0].value("error", "").rfind("The video is damaged or incomplete (", 0), 0u) << errors[0];
            EXPECT_TRUE(folder_entries(out).empty());
        }
    }
}

TEST(VideoDamage, AFailedDecodeNamesTheCauseNotFfmpegsLastWord) {
    TempDir dir;
    fs::path mkv = dir / "whole.mkv", mp4 = dir / "whole.mp4";
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
            "yuv420p", mkv.string()});
    ffmpeg({"-i", mkv.string(), "-c", "copy", mp4.string()});
    // each frame found in the MP4 by its bytes, as Matroska's blocks hold them
    const std::string frames_from = read_all(mkv), whole = read_all(mp4);
    std::vector<std::size_t> frames;
    matroska_blocks(frames_from, [&](const MatroskaBlock& block) {
        // Copying between containers leaves the coded bytes alone, so a frame's data can be
        // searched for whole. A frame that is not found is skipped here and caught by the count of
        // 50 below.
        std::size_t at = whole.find(frames_from.substr(block.data_at, block.data_size));
        if (at != std::string::npos) frames.push_back(at);
    });
    ASSERT_EQ(frames.size(), 50u);
    struct Row {
        std::string name;
        std::size_t first;  // the frames from this one on get a NAL unit size far past their end
    };
    // Starting at 0 leaves no intact frame, while starting at 25 lets the first half decode before
    // the failure, so the cause must be named in both situations.
    for (const Row& row : {Row{"every-frame.mp4", 0}, Row{"second-half.mp4", 25}}) {
        SCOPED_TRACE(row.name);
        std::string bytes = whole;
        // In MP4 a frame's data opens with a four-byte length, which this overwrites. Replacing
        // four bytes with four keeps all later offsets valid, and the explicit count is needed
        // because the literal contains a zero byte.
        for (std::size_t i = row.first; i < frames.size(); ++i) bytes.replace(frames[i], 4, "\x7f\xff\xff\x00", 4);
        fs::path input = dir / row.name;
        std::ofstream(input, std::ios::binary) << bytes;
        fs::path out = dir / ("out-" + row.name);
        fs::create_directory(out);
        Finished f = protect(job_settings({"glaze"}, "original", 0.05), input, out);
        EXPECT_NE(f.exit_code, 0) << f.summary();
        auto errors = f.events("error");
        ASSERT_EQ(errors.size(), 1u) << f.out;
        const std::string text = errors[0].value("error", "");
        // The decoder's own complaint has to be in the text, whatever ffmpeg prints after it.
        EXPECT_NE(text.find("h264: Invalid NAL unit size"), std::string::npos) << text;
        EXPECT_TRUE(folder_entries(out).empty());
    }
}
