// A damaged or cut-off video is refused with a clear text, and leaves nothing behind.

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "engine_process.h"
#include "media_fixtures.h"
#include "support/temp_dir.h"

using namespace engine_test;

TEST(VideoDamage, DamagedOrCutOffVideoIsRefusedAndLeavesNothing) {
    TempDir dir;
    fs::path whole = dir / "whole.mkv";
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=4", "-f", "lavfi", "-i", "sine=d=4", "-c:v", "libx264",
            "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", whole.string()});
    const std::string bytes = read_file(whole);
    struct Row {
        std::string name, content;
    };
    // random bytes written over both streams here and there, and the first two thirds alone
    std::string scrambled = bytes;
    std::mt19937 random(7);
    for (int k = 0; k < 40; ++k) {
        std::size_t at = scrambled.size() / 10 + k * (scrambled.size() * 8 / 10) / 40;
        for (int i = 0; i < 64; ++i) scrambled[at + i] = static_cast<char>(random() & 0xFF);
    }
    for (const Row& row : {Row{"scrambled.mkv", scrambled}, Row{"cut.mkv", bytes.substr(0, bytes.size() * 2 / 3)}}) {
        SCOPED_TRACE(row.name);
        fs::path input = dir / row.name;
        std::ofstream(input, std::ios::binary) << row.content;
        for (const char* format : {"original", "lossless"}) {
            SCOPED_TRACE(format);
            fs::path out = dir / (row.name + "-" + format);
            fs::create_directory(out);
            Finished f = protect({{"methods", {"glaze"}}, {"format", format}, {"intensity", 0.05}, {"target", ""}},
                                 input, out);
            EXPECT_NE(f.exit_code, 0) << f.out;
            auto errors = f.events("error");
            ASSERT_EQ(errors.size(), 1u) << f.out;
            EXPECT_NE(errors[0].value("error", "").find("The video is damaged or incomplete"), std::string::npos)
                << errors[0];
            EXPECT_TRUE(folder_entries(out).empty());
        }
    }
}
