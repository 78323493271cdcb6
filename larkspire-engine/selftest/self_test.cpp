#include "selftest/self_test.h"

#include <cmath>
#include <fcntl.h>
#include <functional>
#include <string>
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
#include "util/file_io.h"
#include "util/temp_files.h"

namespace lke {

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

struct Case {
    std::string name;
    fs::path input;
    JobSettings settings;
    std::function<lk::Status(const fs::path& out_dir, const ProtectOutcome&)> check;
};

JobSettings settings_of(std::vector<Method> methods, OutputFormat format, double eps) {
    JobSettings s;
    s.methods = std::move(methods);
    s.format = format;
    s.intensity = eps;
    s.target = "self-test";
    return s;
}

lk::Status check_thumbnail(const fs::path& out_dir) {
    auto thumb = load_picture(out_dir / "thumb.jpg", Container::Jpeg);
    if (!thumb) return lk::err("thumbnail: " + thumb.error());
    if (std::max(thumb->image.width, thumb->image.height) > kThumbnailSide) return lk::err("thumbnail too large");
    return lk::success();
}

lk::Status check_metrics(const ProtectOutcome& o, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (!o.metrics.contains(n)) return lk::err(std::string("metric missing: ") + n);
    return lk::success();
}

// A picture case: same size, readable, within the bound when lossless, changed at all.
std::function<lk::Status(const fs::path&, const ProtectOutcome&)> picture_check(const Image& original, Container kind,
                                                                               int bound) {
    return [&original, kind, bound](const fs::path& out_dir, const ProtectOutcome& o) -> lk::Status {
        auto written = load_picture(out_dir / o.output, kind);
        if (!written) return lk::err(written.error());
        if (written->image.width != original.width || written->image.height != original.height)
            return lk::err("size changed");
        PictureComparison c = compare_pictures(original.view(), written->image.view());
        if (c.linf == 0) return lk::err("nothing changed");
        if (bound >= 0 && c.linf > bound)
            return lk::err("a value moved by " + std::to_string(c.linf) + " (bound " + std::to_string(bound) + ")");
        if (auto s = check_thumbnail(out_dir); !s) return s;
        return check_metrics(o, {kPsnrName, kSsimName, kLinfName});
    };
}

}  // namespace

Json run_self_test() {
    std::vector<bridge::engine::SelfTestCheck> checks;
    std::string first_failure;
    auto record = [&](const std::string& name, const lk::Status& s) {
        checks.push_back({name, s.ok(), s ? std::nullopt : std::optional<std::string>(s.error())});
        if (!s && first_failure.empty()) first_failure = name + ": " + s.error();
    };

    auto scratch = ScratchDir::create("larkspire-selftest-");
    if (!scratch) return bridge::engine::Selftest{false, offered_method_ids(), checks, scratch.error()}.write();
    const fs::path dir = scratch->path();

    // inputs
    Image picture = synthetic_picture(192, 128);
    const fs::path png = dir / "picture.png", jpg = dir / "picture.jpg", wav = dir / "sound.wav", mkv = dir / "video.mkv";
    Image jpeg_original;
    {
        lk::Status made = save_picture(png, picture, PictureFormat::Png);
        if (made) made = save_picture(jpg, picture, PictureFormat::Jpeg);
        if (made) {
            auto decoded = load_picture(jpg, Container::Jpeg);
            if (decoded) jpeg_original = std::move(decoded->image);
            else made = lk::err(decoded.error());
        }
        record("make a picture", made);
    }
    record("make a sound", write_synthetic_sound(wav, 1.5, 44100, 2));
    SyntheticVideo spec;
    record("make a video", write_synthetic_video(mkv, dir, spec));

    const double eps = 0.05;
    std::vector<Case> cases;
    cases.push_back({"glaze picture, lossless", png, settings_of({Method::Glaze}, OutputFormat::Lossless, eps),
                     picture_check(picture, Container::Png, step_bound(eps))});
    cases.push_back({"nightshade picture, lossless", png, settings_of({Method::Nightshade}, OutputFormat::Lossless, eps),
                     picture_check(picture, Container::Png, step_bound(eps))});
    {
        JobSettings both = settings_of({Method::Glaze, Method::Nightshade}, OutputFormat::Lossless, eps);
        both.intensities[Method::Nightshade] = 0.08;
        cases.push_back({"glaze and nightshade picture, lossless", png, both,
                         picture_check(picture, Container::Png, step_bound(0.08))});
    }
    cases.push_back({"glaze picture, JPEG", jpg, settings_of({Method::Glaze}, OutputFormat::Original, eps),
                     picture_check(jpeg_original, Container::Jpeg, -1)});
    cases.push_back({"harmony sound, lossless", wav, settings_of({Method::Harmony}, OutputFormat::Lossless, eps),
                     [&](const fs::path& out_dir, const ProtectOutcome& o) -> lk::Status {
                         auto a = SoundFile::open_read(wav);
                         auto b = SoundFile::open_read(out_dir / o.output);
                         if (!a || !b) return lk::err(!a ? a.error() : b.error());
                         if (a->info().frames != b->info().frames || a->info().channels != b->info().channels)
                             return lk::err("length or channels changed");
                         auto snr = o.metrics.find(kSnrName);
                         if (snr == o.metrics.end() || !snr->is_number()) return lk::err("no SNR");
                         if (snr->get<double>() < 10) return lk::err("the sound changed too much");
                         return lk::success();
                     }});
    JobSettings video_settings = settings_of({Method::Glaze, Method::Harmony, Method::Vanish}, OutputFormat::Lossless, eps);
    video_settings.regions.push_back({0, spec.bar_y, 1, spec.bar_h});
    auto video_check = [&](Container kind) {
        return [&, kind](const fs::path& out_dir, const ProtectOutcome& o) -> lk::Status {
            auto info = probe_video(out_dir / o.output, kind);
            if (!info) return lk::err(info.error());
            if (info->width != spec.width || info->height != spec.height) return lk::err("frame size changed");
            if (!info->has_audio) return lk::err("the sound is missing");
            if (auto s = check_thumbnail(out_dir); !s) return s;
            // the caption bar must be gone: the middle of the bar now looks like the picture above it
            auto reader = FrameReader::open(file_frames(out_dir / o.output, kind, info->video_stream),
                                            rgb_layout(info->width, info->height), info->colour);
            if (!reader) return lk::err(reader.error());
            std::vector<std::uint8_t> frame(info->frame_bytes());
            FrameTime time;
            auto got = (*reader)->next(frame.data(), time);
            if (!got || !*got) return lk::err("no frame to look at");
            const std::uint8_t* p = frame.data() + (static_cast<std::size_t>(spec.height - 3) * spec.width + spec.width / 2) * 3;
            if (p[0] > 200 && p[1] > 200) return lk::err("the marked area was not rebuilt");
            return check_metrics(o, {kPsnrName, kSsimName, kLinfName, kSnrName});
        };
    };
    cases.push_back({"glaze, harmony and text removal video, lossless", mkv, video_settings, video_check(Container::Matroska)});
    JobSettings mp4_settings = video_settings;
    mp4_settings.format = OutputFormat::Original;
    cases.push_back({"glaze, harmony and text removal video, MP4", mkv, mp4_settings, video_check(Container::IsoMedia)});

    NullSink quiet;
    Progress progress(quiet);
    int n = 0;
    for (const Case& c : cases) {
        if (!fs::exists(c.input)) {
            record(c.name, lk::err("no input"));
            continue;
        }
        fs::path out_dir = dir / ("out-" + std::to_string(++n));
        std::error_code ec;
        fs::create_directories(out_dir, ec);
        auto outcome = protect_file(c.settings, c.input, out_dir, progress);
        if (!outcome) {
            record(c.name, lk::err(outcome.error()));
            continue;
        }
        record(c.name, c.check(out_dir, *outcome));
    }

    std::optional<std::string> error;
    if (!first_failure.empty()) error = first_failure;
    return bridge::engine::Selftest{first_failure.empty(), offered_method_ids(), std::move(checks), std::move(error)}.write();
}

}  // namespace lke
