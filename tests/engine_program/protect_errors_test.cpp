// Protect runs that must fail: one error line in words, a non-zero exit code
// and an out folder left empty.

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include "engine_process.h"
#include "media_fixtures.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "platform/json.h"

using namespace engine_test;

namespace {

// Every test here ends in this check. It wants a non-zero exit, exactly one error event that is
// also the last line, no done event, and text_part somewhere in the error's text. An empty out
// skips the folder check, for runs that have no out folder of their own to look into.
void expect_failure(const Finished& f, const std::string& text_part, const fs::path& out) {
    EXPECT_NE(f.exit_code, 0) << f.summary();
    auto errors = f.events("error");
    // A failed ASSERT leaves only this helper, not the calling test, so errors[0] is not read from
    // an empty list and the remaining rows still run.
    ASSERT_EQ(errors.size(), 1u) << f.out;
    EXPECT_TRUE(f.lines.back() == errors[0]) << "nothing follows the error line";
    EXPECT_TRUE(f.events("done").empty());
    std::string text = errors[0]["error"];
    EXPECT_NE(text.find(text_part), std::string::npos) << text;
    if (!out.empty()) {
        EXPECT_TRUE(folder_entries(out).empty()) << "the out folder must stay empty";
    }
}

}  // namespace

// Each row gives settings the engine must refuse before it writes anything, and the part of the
// message that tells this refusal from the others. The input is a sound file of its kind, so the
// settings are the only thing to complain about.
TEST(ProtectErrors, BadSettingsAreRefusedWithAClearText) {
    TempDir dir;
    fs::path png = make_picture(dir.path(), "in.png"), wav = make_sound(dir.path(), "in.wav");
    fs::path mp4 = make_video(dir.path(), "in.mp4", h264_aac(), 5);
    struct Row {
        std::string name, settings;
        // The input is part of the case: glaze is refused for a sound file, while the same
        // settings with a picture would be in order.
        fs::path input;
        std::string error_part;
    };
    // Rows that test a limit stay close to it or keep the rest valid. The long target has 26 + 15
    // = 41 letters against a limit of 40, and the crowded list holds nine areas against a limit of
    // 8. Text removal on a picture is given a proper area, so that a missing area cannot be the
    // reason. The per-method row keeps the general 0.05 in range, so only the 0.3 for glaze can be
    // refused.
    std::vector<Row> rows = {
        {"not JSON", "{methods: glaze", png, "not JSON"},
        {"not an object", "[\"glaze\"]", png, "JSON object"},
        {"no methods", R"({"methods":[],"format":"lossless","intensity":0.05,"target":""})", png, "No protection method"},
        {"unknown method", R"({"methods":["sparkle"],"format":"lossless","intensity":0.05,"target":""})", png, "Unknown protection method \"sparkle\""},
        {"research method", R"({"methods":["mist"],"format":"lossless","intensity":0.05,"target":""})", png, "GPU add-on"},
        {"method not text", R"({"methods":[1],"format":"lossless","intensity":0.05,"target":""})", png, "method names"},
        {"sound method on a picture", R"({"methods":["harmony"],"format":"lossless","intensity":0.05,"target":""})", png, "not on pictures"},
        {"text removal on a picture", R"({"methods":["vanish"],"format":"lossless","intensity":0.05,"target":"","regions":[[0,0,0.5,0.5]]})", png, "videos only"},
        {"picture method on sound", R"({"methods":["glaze"],"format":"lossless","intensity":0.05,"target":""})", wav, "not on sound files"},
        {"intensity too high", R"({"methods":["glaze"],"format":"lossless","intensity":0.5,"target":""})", png, "0.01 to 0.20"},
        {"intensity too low", R"({"methods":["glaze"],"format":"lossless","intensity":0,"target":""})", png, "0.01 to 0.20"},
        {"intensity as text", R"({"methods":["glaze"],"format":"lossless","intensity":"0.05","target":""})", png, "0.01 to 0.20"},
        {"per-method intensity", R"({"methods":["glaze"],"format":"lossless","intensity":0.05,"intensities":{"glaze":0.3},"target":""})", png, "0.01 to 0.20"},
        {"unknown format", R"({"methods":["glaze"],"format":"gif","intensity":0.05,"target":""})", png, "lossless"},
        {"target too long", R"({"methods":["glaze"],"format":"lossless","intensity":0.05,"target":"abcdefghijklmnopqrstuvwxyzabcdefghijklmno"})", png, "40 characters"},
        {"text removal without areas", R"({"methods":["vanish"],"format":"lossless","intensity":0.05,"target":""})", mp4, "at least one marked area"},
        {"area outside the frame", R"({"methods":["vanish"],"format":"lossless","intensity":0.05,"target":"","regions":[[0.8,0,0.5,0.1]]})", mp4, "outside the frame"},
        {"too many areas", R"({"methods":["vanish"],"format":"lossless","intensity":0.05,"target":"","regions":[[0,0,0.1,0.1],[0,0,0.1,0.1],[0,0,0.1,0.1],[0,0,0.1,0.1],[0,0,0.1,0.1],[0,0,0.1,0.1],[0,0,0.1,0.1],[0,0,0.1,0.1],[0,0,0.1,0.1]]})", mp4, "at most 8"},
        {"area not four numbers", R"({"methods":["vanish"],"format":"lossless","intensity":0.05,"target":"","regions":[[0,0,0.1]]})", mp4, "four numbers"},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::path out = dir / ("out" + std::to_string(++n));
        // The folder has to exist before the run. Without it the engine would complain about the
        // output folder, as the next test shows, and not about the settings.
        fs::create_directory(out);
        // The settings go in as raw text instead of through protect, which takes a Json value,
        // because the first row is not JSON.
        expect_failure(run_engine({"--settings", row.settings, "--input", row.input.string(), "--out", out.string()}),
                       row.error_part, out);
    }
}

// The settings are valid throughout, so each error must come from the input file or, in the last
// case, from the out folder.
TEST(ProtectErrors, FilesThatCannotBeProtected) {
    TempDir dir;
    fs::path good = make_picture(dir.path(), "good.png");
    std::string bytes = read_all(good);
    // The first half of a real PNG still starts with the PNG signature, so it is recognised as a
    // picture and must be reported as damaged, not as unsupported. The unnamed stream is closed at
    // the end of the statement, so the bytes are on disk before the engine starts.
    std::ofstream(dir / "cut.png", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    // Five letters under a picture's name: the content has to decide, not the ending.
    std::ofstream(dir / "text.png", std::ios::binary) << "hello";
    // Opening the stream is what creates the file; writing an empty string leaves it at zero
    // bytes.
    std::ofstream(dir / "empty.wav", std::ios::binary) << "";
    fs::create_directory(dir / "folder.mp4");
    // The inner braces become a JSON array. A brace list turns into an object only when each of
    // its elements is a pair that starts with a string, as in the outer list.
    Json glaze = {{"methods", {"glaze"}}, {"format", "lossless"}, {"intensity", 0.05}, {"target", ""}};
    struct Row {
        std::string input, error_part;
    };
    // missing.png is the one name here that was not created above.
    std::vector<Row> rows = {
        {"cut.png", "damaged or incomplete"},
        {"text.png", "not supported"},
        {"empty.wav", "empty"},
        {"missing.png", "not found"},
        {"folder.mp4", "folder"},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input);
        fs::path out = dir / ("out" + std::to_string(++n));
        fs::create_directory(out);
        expect_failure(protect(glaze, dir / row.input, out), row.error_part, out);
    }
    // The out folder is left out on purpose, so there is nothing to list and the helper gets an
    // empty path. The next line checks that the engine did not create the folder itself.
    expect_failure(protect(glaze, good, dir / "no-such-folder"), "output folder", {});
    EXPECT_FALSE(fs::exists(dir / "no-such-folder"));
}

// Mistakes in the arguments must end with exit code 2 exactly, where the other tests accept any
// code but zero.
TEST(ProtectErrors, CommandLinesThatMakeNoSense) {
    TempDir dir;
    struct Row {
        std::vector<std::string> args;
        std::string error_part;
    };
    std::string s = R"({"methods":["glaze"],"format":"lossless","intensity":0.05,"target":""})";
    // x.png is never created. The complaint must still be about the arguments, so they have to be
    // checked before the input is looked for.
    std::string in = (dir / "x.png").string(), out = dir.path().string();
    // The first row starts the engine with no arguments at all. The repeated --input carries the
    // same value both times and is still refused, and the --out without a value stands last so
    // that no other argument can be taken for its value.
    std::vector<Row> rows = {
        {{}, "no command"},
        {{"--info", "extra"}, "unexpected argument"},
        {{"--settings", s, "--input", in}, "--out is missing"},
        {{"--settings", s, "--out", out}, "--input is missing"},
        {{"--input", in, "--out", out}, "--settings is missing"},
        {{"--settings", s, "--input", in, "--out", out, "--input", in}, "given twice"},
        {{"--settings", s, "--input", in, "--out"}, "needs a value"},
        {{"--colour", "red"}, "unknown argument"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.error_part);
        Finished f = run_engine(row.args);
        expect_failure(f, row.error_part, {});
        EXPECT_EQ(f.exit_code, 2);
    }
}

// A small script named ffmpeg is put first on PATH. It fails when its arguments show the role
// under test and hands over to the real program otherwise, so the run gets as far as that role
// before it breaks.
TEST(ProtectErrors, AVideoHelperThatFailsEndsTheRunWithItsOwnReasonAndLeavesNothing) {
    TempDir dir;
    fs::path input = make_video(dir.path(), "in.mp4", h264_aac(), 10);
    // an ffmpeg that breaks in one of its roles and is the real one in the others
    Finished real = run_program({"sh", "-c", "command -v ffmpeg"});
    // The path is looked up before PATH changes and written into the script in full. If the script
    // called plain ffmpeg it would find itself again and loop.
    std::string ffmpeg_path = real.out.substr(0, real.out.find('\n'));
    ASSERT_FALSE(ffmpeg_path.empty());
    struct Row {
        std::string role, marker, error_part;
    };
    // The marker is a run of neighbouring arguments that gives the role away. The shell joins the
    // arguments with spaces, so "-f matroska -i pipe:0" matches four of them in that order.
    std::vector<Row> rows = {
        {"encoder", "-f matroska -i pipe:0", "could not be encoded (ffmpeg: the encoder broke)"},
        {"checking decoder", "-f nut -i pipe:0", "could not be read back"},
        {"frame reader", "framecrc pipe:3", "could not be decoded (ffmpeg: the frame reader broke)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.role);
        // The first word of the role names the folder: "checking decoder" gives bin-checking. For
        // "encoder" there is no space, find returns npos and the whole word is used.
        fs::path bin = dir / ("bin-" + row.role.substr(0, row.role.find(' ')));
        fs::create_directories(bin);
        // The marker is quoted inside the pattern, so the shell matches it literally. The reason
        // goes to stderr, where the expected "ffmpeg: the encoder broke" comes from. "$@" passes
        // the arguments on unchanged, even those with spaces. The stream must be closed before the
        // script is started, since Linux refuses to execute a file that is open for writing.
        std::ofstream(bin / "ffmpeg") << "#!/bin/sh\ncase \"$*\" in *'" << row.marker << "'*) echo 'the " << row.role
                                      << " broke' >&2; exit 1;; esac\nexec '" << ffmpeg_path << "' \"$@\"\n";
        fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
        EnvGuard env;
        // The script's folder goes in front so that a lookup by name finds it first. The old PATH
        // stays behind it, because the other programs are still needed.
        env.set("PATH", bin.string() + ":" + std::getenv("PATH"));
        fs::path out = dir / ("out-" + bin.filename().string());
        fs::create_directory(out);
        // One picture method and one sound method, so both streams of the video are worked on.
        Finished f = protect({{"methods", {"glaze", "harmony"}}, {"format", "original"}, {"intensity", 0.05}, {"target", ""}},
                             input, out);
        expect_failure(f, row.error_part, out);
    }
}

// Opening a FIFO for reading blocks until someone opens it for writing. An engine that opened the
// input by name again after its check would therefore wait for ever, and the time limit turns that
// into a failure.
TEST(ProtectErrors, AnInputSwappedForAFifoOnceCheckedNeverHangsTheRun) {
    TempDir dir;
    // helper programs whose first start (after the engine has checked the input) finds the
    // input's name taken by a FIFO that nobody ever writes to, and that are the real ones
    auto swapping_helpers = [&](const fs::path& input) {
        fs::path bin = dir / ("bin-" + input.filename().string());
        fs::create_directories(bin);
        // Both tools are wrapped, so the swap happens whichever of them the engine starts first.
        for (const std::string tool : {"ffmpeg", "ffprobe"}) {
            Finished found = run_program({"sh", "-c", "command -v " + tool});
            const std::string real = found.out.substr(0, found.out.find('\n'));
            // EXPECT and not ASSERT: the lambda returns a value, and ASSERT can only be used where
            // the function returns void.
            EXPECT_FALSE(real.empty()) << tool;
            // mkdir succeeds for one caller only, even if two helpers start at once, so the swap
            // is done a single time. The checked file is renamed, not deleted, and a descriptor
            // already open on it keeps reading the same data.
            std::ofstream(bin / tool) << "#!/bin/sh\nif mkdir '" << (bin / "swapped").string() << "' 2>/dev/null; then mv '"
                                      << input.string() << "' '" << input.string() << ".checked' && mkfifo '"
                                      << input.string() << "'; fi\nexec '" << real << "' \"$@\"\n";
            fs::permissions(bin / tool, fs::perms::owner_all);
        }
        return bin;
    };
    // a generous bound: each run takes seconds; timeout ends the engine's whole process group
    auto run_bounded = [&](const fs::path& input, std::vector<std::string> args) {
        fs::path bin = swapping_helpers(input);
        EnvGuard env;
        env.set("PATH", bin.string() + ":" + std::getenv("PATH"));
        // The words go in front of the engine's own arguments, giving "timeout -s KILL 60 engine
        // ...".
        args.insert(args.begin(), {"timeout", "-s", "KILL", "60", engine_path()});
        Finished f = run_program(args);
        // The folder left by the script proves that the swap took place. Without this check a run
        // that started no helper would pass and prove nothing.
        EXPECT_TRUE(fs::exists(bin / "swapped"));
        EXPECT_TRUE(fs::is_fifo(input));
        return f;
    };
    struct Row {
        fs::path input;
        std::vector<std::string> methods;
        std::string output;
    };
    // read by ffmpeg, and by libsndfile in the engine itself
    const std::vector<Row> rows = {
        {make_video(dir.path(), "in.mp4", h264_aac(), 10), {"glaze", "harmony"}, "protected.mkv"},
        {make_sound(dir.path(), "in.mp3", {"-c:a", "libmp3lame"}), {"harmony"}, "protected.flac"},
        {make_sound(dir.path(), "in.wav"), {"harmony"}, "protected.flac"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input.filename().string());
        fs::path out = dir / ("out-" + row.input.filename().string());
        fs::create_directory(out);
        Finished f = run_bounded(row.input, {"--settings", job_settings(row.methods, "lossless", 0.05).dump(), "--input",
                                             row.input.string(), "--out", out.string()});
        // 128 + 9 = 137 is the code for a run ended by KILL. It is reported as a hang, and the
        // loop goes on to the other kinds of input.
        if (f.exit_code == 128 + SIGKILL) {
            ADD_FAILURE() << "the run hung";
            continue;
        }
        // the file that was checked is the one protected, all of it
        ASSERT_EQ(f.exit_code, 0) << f.summary();
        ASSERT_EQ(f.events("done").size(), 1u) << f.out;
        Json probe = ffprobe(out / row.output);
        // The sources last one second, so a run that lost its input halfway would give a shorter
        // file. ffprobe writes the duration as text, hence the stod.
        EXPECT_NEAR(std::stod(probe["format"]["duration"].get<std::string>()), 1.0, 0.05);
    }
    // the app probes every file it is given the same way
    fs::path probed = make_video(dir.path(), "probed.mp4", h264_aac(), 10);
    Finished f = run_bounded(probed, {"--probe", probed.string()});
    // A hang is ruled out first, so that it is not reported as a missing output line.
    ASSERT_NE(f.exit_code, 128 + SIGKILL) << "the probe hung";
    ASSERT_EQ(f.lines.size(), 1u) << f.summary();
    EXPECT_EQ(f.lines[0].value("type", ""), "video") << f.lines[0];
    EXPECT_EQ(f.lines[0].value("width", 0), 64) << f.lines[0];
}
