// What a video says about itself, and its other tracks, come along to the
// protected copy; location never does, and what cannot come is named.

#include <gtest/gtest.h>

#include <fstream>

#include "engine_process.h"
#include "media_fixtures.h"
#include "support/temp_dir.h"
#include "platform/json.h"

using namespace engine_test;

namespace {

// One film with tags, chapters, two sound tracks and subtitles goes through the engine once for
// each output format, and ffprobe reads the results back. The warnings in the done event are
// checked beside the file itself, so location must be both gone and reported. Cover pictures are
// left out of the stream counts, because ffprobe lists them as video.
int count_streams(const Json& probe, const std::string& type) {
    int n = 0;
    for (const Json& s : probe["streams"]) n += s["codec_type"] == type && s["disposition"].value("attached_pic", 0) == 0;
    return n;
}

}  // namespace

TEST(VideoMetadata, TagsTracksAndSubtitlesComeAlongAndLocationDoesNot) {
    TempDir dir;
    // The unnamed stream closes at the end of the statement, so the text is on disk before ffmpeg
    // opens it.
    std::ofstream(dir / "subs.srt") << "1\n00:00:00,000 --> 00:00:00,500\nHello\n\n2\n00:00:00,500 --> 00:00:01,000\nWorld\n";
    std::ofstream(dir / "chapters.txt") << ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=500\ntitle=One\n"
                                           "[CHAPTER]\nTIMEBASE=1/1000\nSTART=500\nEND=1000\ntitle=Two\n";
    fs::path input = dir / "film.mp4";
    // The -map numbers follow the order of the inputs: 0 picture, 1 and 2 sound, 3 subtitles, 4
    // chapters. Adding an input in between shifts them.
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x48:r=10:d=1", "-f", "lavfi", "-i", "sine=f=330:d=1", "-f", "lavfi", "-i",
            "sine=f=550:d=1", "-i", (dir / "subs.srt").string(), "-i", (dir / "chapters.txt").string(), "-map", "0:v",
            "-map", "1:a", "-map", "2:a", "-map", "3:s", "-map_chapters", "4", "-c:v", "libx264", "-pix_fmt", "yuv420p",
            "-c:a", "aac", "-c:s", "mov_text", "-metadata", "title=Morning Study", "-metadata", "artist=A. Painter",
            "-metadata", "copyright=(c) 2024 A. Painter", "-metadata", "creation_time=2024-05-06T07:08:09Z",
            "-metadata", "location=+48.8566+002.3522/", "-metadata:s:a:1", "language=fra", "-metadata:s:s:0",
            "language=eng", "-movflags", "+use_metadata_tags", input.string()});
    struct Row {
        std::string format, output, subtitle_codec;
    };
    for (const Row& row : {Row{"original", "protected.mp4", "mov_text"}, Row{"lossless", "protected.mkv", "subrip"}}) {
        SCOPED_TRACE(row.format);
        fs::path out = dir / row.format;
        fs::create_directory(out);
        Finished f = protect({{"methods", {"glaze", "harmony"}}, {"format", row.format}, {"intensity", 0.05}, {"target", ""}},
                             input, out);
        ASSERT_EQ(f.exit_code, 0) << f.summary();
        // at(0) throws when there is no done event, so the exit code is asserted first to show the
        // engine's own message.
        Json done = f.events("done").at(0);
        ASSERT_EQ(done["output"], row.output);
        EXPECT_TRUE(has_warning(done, "Location data")) << done;
        EXPECT_FALSE(has_warning(done, "could not be carried")) << done;

        Json probe = ffprobe(out / row.output);
        // Matroska tag names may come back in capitals, so keys are lowered before lookup. A
        // missing key reads as an empty string and fails its comparison.
        std::map<std::string, std::string> found = lower_tags(probe["format"].value("tags", Json::object()));
        EXPECT_EQ(found["title"], "Morning Study");
        EXPECT_EQ(found["artist"], "A. Painter");
        EXPECT_EQ(found["copyright"], "(c) 2024 A. Painter");
        // The first 19 characters run to the seconds; a fraction or zone after them may differ
        // between containers.
        EXPECT_EQ(found["creation_time"].substr(0, 19), "2024-05-06T07:08:09");
        // Searching within the key also catches variants such as location-eng.
        for (auto& [k, v] : found) EXPECT_EQ(k.find("location"), std::string::npos) << k;

        EXPECT_EQ(probe["chapters"].size(), 2u);
        // both sound tracks, the second still in French, and the subtitles
        EXPECT_EQ(count_streams(probe, "video"), 1);
        // This must stop the test on failure, since the next line dereferences the second track
        // unchecked.
        ASSERT_EQ(count_streams(probe, "audio"), 2);
        EXPECT_EQ(stream_of(probe, "audio", 1)->value("tags", Json::object()).value("language", ""), "fra");
        const Json* subtitle = stream_of(probe, "subtitle");
        ASSERT_TRUE(subtitle);
        EXPECT_EQ((*subtitle)["codec_name"], row.subtitle_codec);
        EXPECT_EQ(subtitle->value("tags", Json::object()).value("language", ""), "eng");
    }
}
