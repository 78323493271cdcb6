// The media prober's answer is outside input too: it is read by the program's
// one JSON reader, so an answer nested beyond its limit, or cut by a NUL byte,
// is a video that cannot be read, never a crash.

#include "media/video_probe.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

const std::string stream = R"({"index":0,"codec_type":"video","codec_name":"ffv1","width":64,"height":48})";

// A prober that prints the answer a test left in LK_TEST_PROBER_ANSWER, whatever it is asked.
class ScriptedProber {
public:
    ScriptedProber() {
        fs::create_directories(dir_ / "bin");
        std::ofstream(dir_ / "bin" / "ffprobe") << "#!/bin/sh\nexec cat \"$LK_TEST_PROBER_ANSWER\"\n";
        fs::permissions(dir_ / "bin" / "ffprobe", fs::perms::owner_all);
        env_.set("PATH", (dir_ / "bin").string() + ":" + std::getenv("PATH"));
        env_.set("LK_TEST_PROBER_ANSWER", (dir_ / "answer.json").string());
        std::ofstream(dir_ / "film.mkv") << "not read by the scripted prober";
    }
    lk::Result<lke::VideoInfo> probe(const std::string& answer) {
        std::ofstream(dir_ / "answer.json", std::ios::binary) << answer;
        return lke::probe_media(dir_ / "film.mkv", lke::Container::Matroska);
    }

private:
    TempDir dir_;
    EnvGuard env_;
};

}  // namespace

TEST(VideoProbe, TheProbersAnswerIsReadWithTheReadersLimits) {
    ScriptedProber prober;
    auto good = prober.probe(R"({"streams":[)" + stream + R"(],"format":{"duration":"1.5","tags":{"title":"A"}}})");
    ASSERT_TRUE(good.ok()) << good.error();
    EXPECT_EQ(good->width, 64);
    EXPECT_DOUBLE_EQ(good->seconds, 1.5);
    EXPECT_EQ(good->tags, nlohmann::json({{"title", "A"}}));

    const std::string deep = std::string(1000000, '[') + std::string(1000000, ']');
    const struct {
        const char* what;
        std::string answer;
    } refused[] = {
        {"tags nested a million deep", R"({"streams":[)" + stream + R"(],"format":{"tags":{"title":)" + deep + "}}}"},
        {"a stream nested a million deep", R"({"streams":[)" + stream + "," + deep + "]}"},
        {"a NUL byte that would end the text early", R"({"streams":[)" + stream + std::string("]}\0garbage", 10)},
        {"two values", R"({"streams":[)" + stream + "]} {}"},
    };
    for (const auto& c : refused) {
        auto info = prober.probe(c.answer);
        ASSERT_FALSE(info.ok()) << c.what;
        EXPECT_EQ(info.error(), "The video is damaged or in a form that cannot be read.") << c.what;
    }
}
