#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <optional>
#include <vector>

#include "media/frame_prefetch.h"
#include "media/thumbnail.h"
#include "media/video_tools.h"
#include "methods/harmony.h"
#include "methods/texture.h"
#include "methods/vanish.h"
#include "platform/system_error.h"
#include "protect/metrics.h"
#include "protect/protect.h"
#include "util/file_io.h"
#include "util/temp_files.h"

namespace lke {

namespace {

constexpr long long kSoundBlock = 1 << 15;

// Protects the video's sound into a file of raw floats in the scratch folder.
lk::Status cloak_sound(const std::filesystem::path& input, Container container, const VideoInfo& info,
                       const JobSettings& settings, const std::filesystem::path& raw, const ProgressSpan& span) {
    auto reader = SampleReader::open(input, container, info.audio_rate, info.audio_channels);
    if (!reader) return lk::err(reader.error());
    UniqueFd fd(::open(raw.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd) return lk::err("could not write a temporary file: " + lk::last_os_error_text());
    HarmonyCloak cloak(info.audio_channels, info.audio_rate, settings.eps(Method::Harmony), settings.target);
    std::vector<float> block(static_cast<std::size_t>(kSoundBlock) * info.audio_channels), out;
    const double total = std::max(1.0, info.seconds * info.audio_rate);
    long long done = 0;
    auto flush = [&]() -> lk::Status {
        if (!write_all(fd.get(), out.data(), out.size() * sizeof(float)))
            return lk::err("could not write a temporary file: " + lk::last_os_error_text());
        out.clear();
        return lk::success();
    };
    for (;;) {
        auto n = (*reader)->read(block.data(), kSoundBlock);
        if (!n) return lk::err(n.error());
        if (*n == 0) break;
        cloak.push(block.data(), static_cast<std::size_t>(*n), out);
        if (auto s = flush(); !s) return s;
        done += *n;
        span.at(done / total);
    }
    cloak.finish(out);
    if (auto s = flush(); !s) return s;
    return (*reader)->finish();
}

std::vector<PixelRect> pixel_regions(const JobSettings& settings, const VideoInfo& info) {
    std::vector<PixelRect> rects;
    for (const RegionBox& b : settings.regions)
        rects.push_back(region_rect(b.x, b.y, b.w, b.h, info.width, info.height));
    return rects;
}

struct Measured {
    nlohmann::json metrics;
    long long frames = 0;
};

lk::Result<Measured> measure(const std::filesystem::path& input, Container container, const VideoInfo& info,
                             const std::filesystem::path& output, Container out_container, bool with_sound,
                             const ProgressSpan& span) {
    auto out_info = probe_video(output, out_container);
    if (!out_info) return lk::err(out_info.error());
    auto a = FrameReader::open(input, container, info);
    if (!a) return lk::err(a.error());
    auto b = FrameReader::open(output, out_container, *out_info);
    if (!b) return lk::err(b.error());
    // both decoders run ahead on their own, so they work at the same time
    FramePrefetch pa(**a, info.frame_bytes()), pb(**b, out_info->frame_bytes());
    FrameMetrics frames;
    const double total = static_cast<double>(info.frame_estimate());
    for (;;) {
        auto fa = pa.next();
        if (!fa) return lk::err(fa.error());
        auto fb = pb.next();
        if (!fb) return lk::err(fb.error());
        if (!*fa || !*fb) break;
        ImageView va{*fa, info.width, info.height, 3, static_cast<std::size_t>(info.width) * 3};
        ImageView vb{*fb, out_info->width, out_info->height, 3, static_cast<std::size_t>(out_info->width) * 3};
        frames.add(compare_pictures(va, vb));
        span.at(frames.frames() / total * (with_sound ? 0.8 : 1.0));
    }
    Measured m{frames.json(), static_cast<long long>(frames.frames())};
    if (with_sound && out_info->has_audio) {
        auto sa = SampleReader::open(input, container, info.audio_rate, info.audio_channels);
        if (!sa) return lk::err(sa.error());
        auto sb = SampleReader::open(output, out_container, info.audio_rate, info.audio_channels);
        if (!sb) return lk::err(sb.error());
        std::vector<float> xa(static_cast<std::size_t>(kSoundBlock) * info.audio_channels), xb(xa.size());
        SnrMeter meter;
        for (;;) {
            auto na = (*sa)->read(xa.data(), kSoundBlock);
            if (!na) return lk::err(na.error());
            auto nb = (*sb)->read(xb.data(), kSoundBlock);
            if (!nb) return lk::err(nb.error());
            long long n = std::min(*na, *nb);
            meter.add(xa.data(), xb.data(), static_cast<std::size_t>(n) * info.audio_channels);
            if (n < kSoundBlock) break;
        }
        m.metrics[kSnrName] = metric_value(meter.snr_db(), 2);
    }
    span.at(1);
    return m;
}

}  // namespace

lk::Result<ProtectOutcome> protect_video(const JobSettings& settings, const std::filesystem::path& input,
                                         Container container, OutputStage& stage, Progress& progress) {
    progress.report(1, "Reading the video");
    auto probed = probe_video(input, container);
    if (!probed) return lk::err(probed.error());
    const VideoInfo info = *probed;
    auto scratch = ScratchDir::create("larkspire-video-");
    if (!scratch) return lk::err(scratch.error());

    ProtectOutcome outcome;
    const bool lossless = settings.format == OutputFormat::Lossless;
    if (!lossless) outcome.warnings.push_back(lossy_warning("MP4 (H.264/AAC)"));
    if (!lossless && (info.width % 2 || info.height % 2))
        outcome.warnings.push_back("MP4 needs even frame sides; the last row or column of pixels was cut off.");

    VideoOutput output;
    output.lossless = lossless;
    const bool cloak = settings.has(Method::Harmony) && info.has_audio;
    if (settings.has(Method::Harmony) && !info.has_audio)
        outcome.warnings.push_back("The video has no sound, so HarmonyCloak-style had nothing to protect.");
    double frames_from = 2;
    if (cloak) {
        std::filesystem::path raw = *scratch / "sound.f32";
        ProgressSpan span(progress, 2, 10, "Protecting the sound");
        if (auto s = cloak_sound(input, container, info, settings, raw, span); !s) return lk::err(s.error());
        output.sound = VideoOutput::Sound::RawFloats;
        output.sound_path = raw;
        output.sound_rate = info.audio_rate;
        output.sound_channels = info.audio_channels;
        frames_from = 10;
    } else if (info.has_audio) {
        output.sound = VideoOutput::Sound::FromInput;
        output.sound_path = input;
        output.sound_container = container;
        output.copy_sound = lossless || info.audio_codec == "aac";
    }

    const std::vector<TextureLayer> layers = texture_layers(settings);
    std::optional<Texture> texture;
    if (!layers.empty()) texture = Texture::build(layers, settings.target);
    const std::vector<PixelRect> regions = settings.has(Method::Vanish) ? pixel_regions(settings, info) : std::vector<PixelRect>{};

    outcome.output = lossless ? "protected.mkv" : "protected.mp4";
    const std::filesystem::path out_path = stage.stage(outcome.output);
    auto reader = FrameReader::open(input, container, info);
    if (!reader) return lk::err(reader.error());
    auto writer = FrameWriter::open(out_path, info, output);
    if (!writer) return lk::err(writer.error());

    FramePrefetch frames(**reader, info.frame_bytes());
    std::vector<std::uint8_t> protected_frame(texture ? info.frame_bytes() : 0);
    const std::size_t stride = static_cast<std::size_t>(info.width) * 3;
    const long long estimate = info.frame_estimate();
    // the thumbnail shows a frame about a second in, past any fade from black
    const long long thumb_at = std::min(estimate - 1, static_cast<long long>(std::lround(info.fps)));
    const std::filesystem::path thumb_path = stage.stage("thumb.jpg");
    ProgressSpan span(progress, frames_from, 85, "Protecting the frames");
    long long count = 0;
    for (;;) {
        auto frame = frames.next();
        if (!frame) return lk::err(frame.error());
        if (!*frame) break;
        MutableImageView view{*frame, info.width, info.height, 3, stride};
        if (!regions.empty()) fill_regions(view, regions);
        const std::uint8_t* result = *frame;
        if (texture) {
            MutableImageView dst{protected_frame.data(), info.width, info.height, 3, stride};
            texture->apply(view, dst);
            result = protected_frame.data();
        }
        if (auto s = (*writer)->write(result); !s) return lk::err(s.error());
        // the first frame stands in when the video is shorter than expected
        if (count == 0 || count == thumb_at) {
            ImageView shown{result, info.width, info.height, 3, stride};
            if (auto s = write_thumbnail(thumb_path, shown); !s)
                return lk::err("The thumbnail could not be written: " + s.error());
        }
        ++count;
        span.at(static_cast<double>(count) / estimate,
                "Protecting the frames (" + std::to_string(std::min(count, estimate)) + " of " + std::to_string(estimate) + ")");
    }
    if (auto s = (*reader)->finish(); !s) return lk::err(s.error());
    if (count == 0) return lk::err("The video holds no frames that could be read.");
    progress.report(85, "Finishing the video");
    if (auto s = (*writer)->finish(); !s) return lk::err(s.error());

    ProgressSpan checking(progress, 86, 99, "Checking the result");
    Container out_container = lossless ? Container::Matroska : Container::IsoMedia;
    auto measured = measure(input, container, info, out_path, out_container, cloak, checking);
    if (!measured) return lk::err("The protected video could not be read back: " + measured.error());
    if (measured->frames < count) return lk::err("The protected video came out with missing frames.");
    outcome.metrics = measured->metrics;
    return outcome;
}

}  // namespace lke
