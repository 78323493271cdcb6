// Protect runs on pictures: every method and output format, checked on the
// written file.

#include <gtest/gtest.h>

#include <fstream>

#include "engine_process.h"
#include "media/picture_files.h"
#include "media/thumbnail.h"
#include "media_fixtures.h"
#include "methods/texture.h"
#include "protect/metrics.h"
#include "support/temp_dir.h"
#include "platform/json.h"

using namespace engine_test;

namespace {

// Reads a picture back for the pixel checks in the tests below. A failure is recorded and an empty
// image returned, because ASSERT cannot be used in a function with a result; the callers' size
// checks then fail as well.
lke::Image load(const fs::path& p, lke::Container kind) {
    auto loaded = lke::load_picture(p, kind);
    EXPECT_TRUE(loaded.ok()) << (loaded ? "" : loaded.error());
    return loaded ? std::move(loaded->image) : lke::Image();
}

// A successful run: progress lines from 0 up to 100 with messages, then one
// done line naming a file that is there, and nothing else in the out folder but the thumbnail.
Json expect_success(const Finished& f, const fs::path& out) {
    EXPECT_EQ(f.exit_code, 0) << f.summary();
    auto done = f.events("done");
    EXPECT_EQ(done.size(), 1u) << f.out;
    EXPECT_TRUE(f.events("error").empty()) << f.out;
    // Without a done line there is nothing to inspect, so the caller gets a null value and the
    // failure noted above stands.
    if (done.empty()) return Json();
    EXPECT_TRUE(f.lines.back() == done[0]) << "the done line comes last";
    // Starting below zero lets a first value of 0 pass. Equal values in a row are allowed; only a
    // step back fails.
    double last = -1;
    auto progress = f.events("progress");
    EXPECT_GE(progress.size(), 3u);
    for (const Json& p : progress) {
        double v = p["progress"].get<double>();
        EXPECT_GE(v, last);
        EXPECT_LE(v, 100);
        EXPECT_FALSE(p["message"].get<std::string>().empty());
        last = v;
    }
    std::string output = done[0]["output"];
    // rfind with position 0 can match at the start only, so this asks whether the name begins with
    // "protected.".
    EXPECT_EQ(output.rfind("protected.", 0), 0u);
    EXPECT_TRUE(done[0]["warnings"].is_array());
    // Comparing the whole list also catches temporary files that were left behind.
    EXPECT_EQ(folder_entries(out), (std::vector<std::string>{output, "thumb.jpg"}));
    return done[0];
}

}  // namespace

// Each row protects a picture, reads the written file back and measures the largest change of any
// channel value against what the intensity allows. The figures in the done line are then held
// against the same measurement.
TEST(ProtectPicture, EveryMethodStaysWithinItsBoundOnTheWrittenFile) {
    TempDir dir;
    fs::path png = make_busy_picture(dir.path(), "in.png", {"-pix_fmt", "rgb24"});
    fs::path jpg = make_busy_picture(dir.path(), "in.jpg", {"-q:v", "2"});
    // A lossless webp can be kept in its kind without further loss, so its row expects no warning.
    // The lossy one in the next test gets one.
    fs::path webp = make_busy_picture(dir.path(), "in.webp", {"-c:v", "libwebp", "-lossless", "1"});
    struct Row {
        std::string name;
        fs::path input;
        lke::Container in_kind;
        Json settings;
        // The intensity that should decide the bound, kept apart from the settings because
        // per-method values can override the general one. Times 255 and cut to a whole number it
        // gives the largest step: 0.05 gives 12.75, so 12, and 0.12 gives 30.6, so 30. The tiny
        // 1e-9 added later keeps 0.20 at 51 should the product land just below it.
        double bound_eps;
        std::string output;
        lke::Container out_kind;
    };
    Json both = job_settings({"glaze", "nightshade"}, "lossless", 0.05);
    // Glaze keeps the general 0.05 and nightshade gets 0.12. Together they must stay within the
    // larger value, 30 steps, and not within the sum, which would allow 43.
    both["intensities"] = {{"nightshade", 0.12}};
    Json override_glaze = job_settings({"glaze"}, "lossless", 0.20);
    // The method's own value wins even when it is the lower one: 0.02 allows 5 steps where the
    // general 0.20 would allow 51.
    override_glaze["intensities"] = {{"glaze", 0.02}};
    std::vector<Row> rows = {
        {"glaze png", png, lke::Container::Png, job_settings({"glaze"}, "lossless", 0.05), 0.05, "protected.png", lke::Container::Png},
        {"nightshade png", png, lke::Container::Png, job_settings({"nightshade"}, "lossless", 0.10), 0.10, "protected.png", lke::Container::Png},
        {"both, larger eps", png, lke::Container::Png, both, 0.12, "protected.png", lke::Container::Png},
        {"per-method eps", png, lke::Container::Png, override_glaze, 0.02, "protected.png", lke::Container::Png},
        {"jpeg to png", jpg, lke::Container::Jpeg, job_settings({"glaze"}, "lossless", 0.01), 0.01, "protected.png", lke::Container::Png},
        {"png kept as png", png, lke::Container::Png, job_settings({"nightshade"}, "original", 0.20), 0.20, "protected.png", lke::Container::Png},
        {"lossless webp kept", webp, lke::Container::Webp, job_settings({"glaze"}, "original", 0.05), 0.05, "protected.webp", lke::Container::Webp},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::path out = dir / ("out" + std::to_string(++n));
        fs::create_directory(out);
        Finished f = protect(row.settings, row.input, out);
        Json done = expect_success(f, out);
        // The name is used to build a path below, so a wrong one ends the test here.
        ASSERT_EQ(done["output"], row.output);
        EXPECT_TRUE(done["warnings"].empty()) << done;
        // The source is compared as decoded. For the JPEG row this means that the loss already in
        // the photo is not counted as a change.
        lke::Image before = load(row.input, row.in_kind), after = load(out / row.output, row.out_kind);
        ASSERT_EQ(after.width, before.width);
        ASSERT_EQ(after.height, before.height);
        lke::PictureComparison c = lke::compare_pictures(before.view(), after.view());
        // a busy picture takes the whole budget: the bound is reached, never passed
        EXPECT_EQ(c.linf, static_cast<int>(row.bound_eps * 255 + 1e-9));
        // the reported figures are those of the written file
        EXPECT_EQ(done["metrics"]["L\u221e (/255)"], c.linf);
        // These two are fractions and get a small tolerance for rounding, while the largest step
        // is a whole number and has to match exactly.
        EXPECT_NEAR(done["metrics"]["PSNR (dB)"].get<double>(), *c.psnr, 0.01);
        EXPECT_NEAR(done["metrics"]["SSIM"].get<double>(), c.ssim, 0.0001);
    }
}

// Encoding with loss changes the pixels once more, so no bound is checked here, only the kind, the
// size and the single warning.
TEST(ProtectPicture, LossyOriginalsStayInTheirKindWithAWarning) {
    TempDir dir;
    struct Row {
        fs::path input;
        std::string output;
        lke::Container out_kind;
    };
    // The ending is taken over as it was written: photo.jpeg becomes protected.jpeg and photo.jpg
    // becomes protected.jpg, though both are read as the same kind.
    std::vector<Row> rows = {
        {make_picture(dir.path(), "photo.jpeg", 120, 90, {"-q:v", "2"}), "protected.jpeg", lke::Container::Jpeg},
        {make_picture(dir.path(), "photo.jpg", 120, 90, {"-q:v", "2"}), "protected.jpg", lke::Container::Jpeg},
        {make_picture(dir.path(), "lossy.webp", 120, 90, {"-c:v", "libwebp", "-quality", "80"}), "protected.webp",
         lke::Container::Webp},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.output);
        fs::path out = dir / ("out" + std::to_string(++n));
        fs::create_directory(out);
        Json done = expect_success(protect(job_settings({"glaze"}, "original", 0.05), row.input, out), out);
        EXPECT_EQ(done["output"], row.output);
        // The count is asserted first because the next line reads the first warning.
        ASSERT_EQ(done["warnings"].size(), 1u);
        EXPECT_NE(done["warnings"][0].get<std::string>().find("weakens the protection"), std::string::npos);
        lke::Image after = load(out / row.output, row.out_kind);
        EXPECT_EQ(after.width, 120);
        EXPECT_EQ(after.height, 90);
    }
}

// Runs a and b share a target and must match byte for byte, so nothing that varies between runs,
// such as a time, may enter the file. Run c changes the target alone.
TEST(ProtectPicture, TheSameTargetGivesTheSameFileAndAnotherTargetAnotherTexture) {
    TempDir dir;
    fs::path png = make_picture(dir.path(), "in.png", 180, 120);
    auto run = [&](const std::string& name, const std::string& target) {
        fs::path out = dir / name;
        fs::create_directory(out);
        expect_success(protect(job_settings({"glaze", "nightshade"}, "lossless", 0.08, target), png, out), out);
        return out / "protected.png";
    };
    fs::path a = run("a", "cubist"), b = run("b", "cubist"), c = run("c", "baroque");
    EXPECT_EQ(read_all(a), read_all(b));
    lke::Image ia = load(a, lke::Container::Png), ic = load(c, lke::Container::Png);
    // One differing channel value is enough to show that the target reached the texture.
    EXPECT_GT(lke::compare_pictures(ia.view(), ic.view()).linf, 0);
}

TEST(ProtectPicture, ThumbnailIsASmallJpegOfTheResult) {
    TempDir dir;
    fs::path png = make_picture(dir.path(), "wide.png", 1200, 300);
    fs::path out = dir / "out";
    fs::create_directory(out);
    expect_success(protect(job_settings({"glaze"}, "lossless", 0.05), png, out), out);
    lke::Image thumb = load(out / "thumb.jpg", lke::Container::Jpeg);
    EXPECT_EQ(thumb.width, lke::kThumbnailSide);
    // The source is four times as wide as high, and the thumbnail keeps that shape: a height of
    // 128 goes with a width of 512.
    EXPECT_EQ(thumb.height, 128);
}

// The highest intensity allowed is used, so the colours change as much as they can while the alpha
// values must not move at all.
TEST(ProtectPicture, TransparencyIsKeptExactly) {
    TempDir dir;
    fs::path png = dir / "alpha.png";
    // Alpha is twice the column number, so it runs from 0 at the left to 190 in column 95. That
    // covers fully transparent and many half transparent pixels.
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=96x64", "-frames:v", "1", "-vf", "format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='X*2'",
            png.string()});
    fs::path out = dir / "out";
    fs::create_directory(out);
    expect_success(protect(job_settings({"nightshade"}, "lossless", 0.2), png, out), out);
    lke::Image before = load(png, lke::Container::Png), after = load(out / "protected.png", lke::Container::Png);
    // Four channels are required before the loop, which starts at index 3 and steps by 4 to visit
    // the alpha bytes alone.
    ASSERT_EQ(after.channels, 4);
    for (std::size_t i = 3; i < before.pixels.size(); i += 4) ASSERT_EQ(before.pixels[i], after.pixels[i]);
}

// An animated PNG comes out as one picture: its other frames are dropped, and
// the warning says so rather than suggest they were kept.
TEST(ProtectPicture, AnAnimatedPngKeepsItsFirstFrameAndSaysTheOthersWereDropped) {
    TempDir dir;
    fs::path apng = dir / "moving.png";
    // 0.8 seconds at 5 frames a second make 4 frames. The format is named outright because the
    // .png ending alone would choose the writer for still pictures.
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=48x32:r=5:d=0.8", "-plays", "0", "-f", "apng", apng.string()});
    // Gives ffprobe's format name and the number of frames it could really decode. The count
    // arrives as text, hence the stoi.
    auto frames = [](const fs::path& p) {
        Finished f = run_program({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                  "stream=nb_read_frames:format=format_name", "-of", "json", p.string()});
        Json j = Json::parse(f.out, nullptr, false);
        return std::make_pair(j["format"].value("format_name", ""),
                              std::stoi(j["streams"][0].value("nb_read_frames", "0")));
    };
    // Checks the fixture first: if the source had one frame only, the rest of the test would prove
    // nothing.
    ASSERT_EQ(frames(apng), std::make_pair(std::string("apng"), 4));
    fs::path out = dir / "out";
    fs::create_directory(out);
    Json done = expect_success(protect(job_settings({"glaze"}, "lossless", 0.05), apng, out), out);
    EXPECT_TRUE(has_warning(done, "other frames were dropped")) << done;
    EXPECT_FALSE(has_warning(done, "Only the first frame")) << done;
    // png_pipe is ffprobe's name for a plain PNG, so the result is no longer an animation, not
    // even one with a single frame.
    EXPECT_EQ(frames(out / "protected.png"), std::make_pair(std::string("png_pipe"), 1));
}
