/*
 * Runs the engine's real protect path on small media made on the spot and reports the outcome as
 * one JSON line. Inputs are written to a scratch folder, a list of cases pairs each input with
 * settings and a check, and each case's result goes into a shared check list. A failed case does
 * not stop the later ones. The cases hold references into the inputs, so the inputs must outlive
 * them.
 */
#include "selftest/self_test.h"

#include <cmath>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <unistd.h>

#include "bridge/engine_events.h"
#include "media/picture_files.h"
#include "media/png_io.h"
#include "media/sound_files.h"
#include "media/thumbnail.h"
#include "media/video_tools.h"
#include "methods/catalog.h"
#include "methods/texture.h"
#include "protect/metrics.h"
#include "protect/protect.h"
#include "selftest/synthetic_media.h"
#include "platform/fd_io.h"
#include "util/temp_files.h"

namespace lke {

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

struct Case {
    std::string name;
    fs::path input;
    JobSettings settings;
    // Called only when protecting succeeded. It gets the case's own output folder, to which the
    // outcome's file name is relative.
    std::function<lk::Status(const fs::path& out_dir, const ProtectOutcome&)> check;
};

// One main intensity serves all the methods given. A case that needs a different strength for one
// of them adds an override afterwards.
JobSettings settings_of(std::vector<Method> methods, OutputFormat format, double eps) {
    JobSettings s;
    s.methods = std::move(methods);
    s.format = format;
    s.intensity = eps;
    s.target = "self-test";
    return s;
}

// Decoding the file proves that it is a readable JPEG, and the longer side is then held against
// the limit.
lk::Status check_thumbnail(const fs::path& out_dir) {
    auto thumb = load_picture(out_dir / "thumb.jpg", Container::Jpeg);
    if (!thumb) return lk::err("thumbnail: " + thumb.error());
    if (std::max(thumb->image.width, thumb->image.height) > kThumbnailSide) return lk::err("thumbnail too large");
    return lk::success();
}

// Looks only for the names. Whether a figure is a number or plausible is left to the checks that
// care.
lk::Status check_metrics(const ProtectOutcome& o, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (!o.metrics.contains(n)) return lk::err(std::string("metric missing: ") + n);
    return lk::success();
}

// A picture case: same size, readable, within the bound when lossless, changed at all.
std::function<lk::Status(const fs::path&, const ProtectOutcome&)> picture_check(const Image& original, Container kind,
                                                                               int bound) {
    // The original is captured by reference, so the picture must stay alive and in place until the
    // case has run.
    return [&original, kind, bound](const fs::path& out_dir, const ProtectOutcome& o) -> lk::Status {
        auto written = load_picture(out_dir / o.output, kind);
        if (!written) return lk::err(written.error());
        // Sizes are settled before the comparison, which sets the two pictures against each other
        // pixel by pixel.
        if (written->image.width != original.width || written->image.height != original.height)
            return lk::err("size changed");
        PictureComparison c = compare_pictures(original.view(), written->image.view());
        // An untouched copy would meet any bound, so a largest difference of zero counts as a
        // failure.
        if (c.linf == 0) return lk::err("nothing changed");
        // A negative bound switches this test off, for outputs whose coding moves values by
        // itself.
        if (bound >= 0 && c.linf > bound)
            return lk::err("a value moved by " + std::to_string(c.linf) + " (bound " + std::to_string(bound) + ")");
        if (auto s = check_thumbnail(out_dir); !s) return s;
        return check_metrics(o, {kPsnrName, kSsimName, kLinfName});
    };
}

// The checks made so far, in order; the first failure is the run's error.
class CheckList {
public:
    void record(const std::string& name, const lk::Status& s) {
        checks_.push_back({name, s.ok(), s ? std::nullopt : std::optional<std::string>(s.error())});
        // Later failures are still listed among the checks, but the error text names the first
        // one, which is often the cause of the others.
        if (!s && first_failure_.empty()) first_failure_ = name + ": " + s.error();
    }

    Json result_line(const std::string& error = {}) const {
        // A given error takes precedence over recorded failures. With neither, the text is empty,
        // the run counts as ok and no error is written.
        const std::string& failure = error.empty() ? first_failure_ : error;
        std::optional<std::string> said;
        if (!failure.empty()) said = failure;
        return bridge::engine::Selftest{failure.empty(), offered_method_ids(), checks_, std::move(said)}.write();
    }

private:
    std::vector<bridge::engine::SelfTestCheck> checks_;
    std::string first_failure_;
};

// What the cases protect: made here, so the test needs no file of the user's.
struct Inputs {
    Image picture;
    Image jpeg_original;  // the picture as its JPEG decodes
    SyntheticVideo video;
    fs::path png, jpg, wav, mkv;
};

Inputs make_inputs(const fs::path& dir, CheckList& checks) {
    // The values follow the member order of Inputs. The decoded JPEG and the video description
    // start from their defaults, and the paths are set before any file exists.
    Inputs in{synthetic_picture(192, 128), {}, {}, dir / "picture.png", dir / "picture.jpg", dir / "sound.wav",
              dir / "video.mkv"};
    lk::Status made = save_picture(in.png, in.picture, PictureFormat::Png);
    // Each step runs only if the one before it worked, so the status recorded below is that of the
    // first step that failed.
    if (made) made = save_picture(in.jpg, in.picture, PictureFormat::Jpeg);
    if (made) {
        auto decoded = load_picture(in.jpg, Container::Jpeg);
        // Compared with the picture as first drawn, the loss from this JPEG encoding would look
        // like a change made by the protection.
        if (decoded) in.jpeg_original = std::move(decoded->image);
        else made = lk::err(decoded.error());
    }
    checks.record("make a picture", made);
    checks.record("make a sound", write_synthetic_sound(in.wav, 1.5, 44100, 2));
    checks.record("make a video", write_synthetic_video(in.mkv, dir, in.video));
    return in;
}

lk::Status check_sound(const fs::path& source, const fs::path& out_dir, const ProtectOutcome& o) {
    auto a = SoundFile::open_read(source);
    auto b = SoundFile::open_read(out_dir / o.output);
    if (!a || !b) return lk::err(!a ? a.error() : b.error());
    // Protection may alter sample values but not timing, so the frame count must match exactly.
    if (a->info().frames != b->info().frames || a->info().channels != b->info().channels)
        return lk::err("length or channels changed");
    auto snr = o.metrics.find(kSnrName);
    // An SNR that could not be measured may be present without being a number, and reading it as a
    // double would throw.
    if (snr == o.metrics.end() || !snr->is_number()) return lk::err("no SNR");
    // A higher SNR means less change, so this is a floor: 9.5 fails and 10 passes.
    if (snr->get<double>() < 10) return lk::err("the sound changed too much");
    return lk::success();
}

// A video case: same size, sound kept, and the caption bar gone: the middle of
// the bar now looks like the picture above it.
lk::Status check_video(const SyntheticVideo& spec, Container kind, const fs::path& out_dir, const ProtectOutcome& o) {
    auto info = probe_video(out_dir / o.output, kind);
    if (!info) return lk::err(info.error());
    if (info->width != spec.width || info->height != spec.height) return lk::err("frame size changed");
    if (!info->has_audio) return lk::err("the sound is missing");
    if (auto s = check_thumbnail(out_dir); !s) return s;
    auto reader = FrameReader::open(file_frames(out_dir / o.output, kind, info->video_stream),
                                    rgb_layout(info->width, info->height), info->colour);
    if (!reader) return lk::err(reader.error());
    // Only the first frame is read, which is enough because the bar is drawn in every frame.
    std::vector<std::uint8_t> frame(info->frame_bytes());
    FrameTime time;
    auto got = (*reader)->next(frame.data(), time);
    if (!got || !*got) return lk::err("no frame to look at");
    // Points at the middle column of the third row from the bottom, three bytes per pixel. In a
    // frame of 64 by 48 that is (45 * 64 + 32) * 3 = byte 8736.
    const std::uint8_t* p = frame.data() + (static_cast<std::size_t>(spec.height - 3) * spec.width + spec.width / 2) * 3;
    // The bar is painted with 250 in every channel, while the picture above has red from 60 to 99
    // and green from 90 to 119. Both above 200 therefore means that the bar is still there.
    if (p[0] > 200 && p[1] > 200) return lk::err("the marked area was not rebuilt");
    return check_metrics(o, {kPsnrName, kSsimName, kLinfName, kSnrName});
}

// Every kind of file and output the engine offers, each with what it must show.
std::vector<Case> self_test_cases(const Inputs& in) {
    const double eps = 0.05;
    std::vector<Case> cases;
    cases.push_back({"glaze picture, lossless", in.png, settings_of({Method::Glaze}, OutputFormat::Lossless, eps),
                     picture_check(in.picture, Container::Png, step_bound(eps))});
    cases.push_back({"nightshade picture, lossless", in.png,
                     settings_of({Method::Nightshade}, OutputFormat::Lossless, eps),
                     picture_check(in.picture, Container::Png, step_bound(eps))});
    JobSettings both = settings_of({Method::Glaze, Method::Nightshade}, OutputFormat::Lossless, eps);
    // Glaze keeps the main 0.05 while Nightshade gets 0.08, so this case also exercises the
    // per-method override. The bound below has to follow the larger of the two.
    both.intensities[Method::Nightshade] = 0.08;
    cases.push_back({"glaze and nightshade picture, lossless", in.png, both,
                     picture_check(in.picture, Container::Png, step_bound(0.08))});
    // JPEG coding shifts values beyond what the protection did, so no bound is set and only some
    // change is required.
    cases.push_back({"glaze picture, JPEG", in.jpg, settings_of({Method::Glaze}, OutputFormat::Original, eps),
                     picture_check(in.jpeg_original, Container::Jpeg, -1)});
    cases.push_back({"harmony sound, lossless", in.wav, settings_of({Method::Harmony}, OutputFormat::Lossless, eps),
                     [&in](const fs::path& out_dir, const ProtectOutcome& o) { return check_sound(in.wav, out_dir, o); }});
    JobSettings video_settings = settings_of({Method::Glaze, Method::Harmony, Method::Vanish}, OutputFormat::Lossless, eps);
    // Marks the full width of the frame, from the top of the bar down over its height, as
    // fractions.
    video_settings.regions.push_back({0, in.video.bar_y, 1, in.video.bar_h});
    for (auto [name, kind, format] : {std::tuple{"glaze, harmony and text removal video, lossless", Container::Matroska,
                                                 OutputFormat::Lossless},
                                      std::tuple{"glaze, harmony and text removal video, MP4", Container::IsoMedia,
                                                 OutputFormat::Original}}) {
        // Each case gets its own copy, so setting the format here leaves the shared settings as
        // they were.
        JobSettings settings = video_settings;
        settings.format = format;
        cases.push_back({name, in.mkv, settings, [&in, kind](const fs::path& out_dir, const ProtectOutcome& o) {
                             return check_video(in.video, kind, out_dir, o);
                         }});
    }
    return cases;
}

// Protects each case's input into a folder of its own and checks what came out.
void run_cases(const std::vector<Case>& cases, const fs::path& dir, CheckList& checks) {
    NullSink quiet;
    Progress progress(quiet);
    int n = 0;
    for (const Case& c : cases) {
        // An input that could not be made fails its cases by name here, and the remaining cases
        // still run.
        if (!fs::exists(c.input)) {
            checks.record(c.name, lk::err("no input"));
            continue;
        }
        // The number rises only for cases that run, so folder numbers can differ from positions in
        // the list.
        fs::path out_dir = dir / ("out-" + std::to_string(++n));
        std::error_code ec;
        fs::create_directories(out_dir, ec);
        auto outcome = protect_file(c.settings, c.input, out_dir, progress);
        // The check needs an outcome to look at, so a failed run is recorded with its own error
        // instead.
        checks.record(c.name, outcome ? c.check(out_dir, *outcome) : lk::err(outcome.error()));
    }
}

}  // namespace

Json run_self_test() {
    CheckList checks;
    auto scratch = ScratchDir::create("larkspire-selftest-");
    // Without a scratch folder no case can run, so the line carries this error and an empty list
    // of checks.
    if (!scratch) return checks.result_line(scratch.error());
    // Kept in a named variable because the cases built on the next line refer to its pictures and
    // paths while they run.
    const Inputs inputs = make_inputs(scratch->path(), checks);
    run_cases(self_test_cases(inputs), scratch->path(), checks);
    return checks.result_line();
}

}  // namespace lke
