#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "media/frame_prefetch.h"
#include "media/tags.h"
#include "media/thumbnail.h"
#include "media/video_streams.h"
#include "media/video_tools.h"
#include "methods/harmony.h"
#include "methods/texture.h"
#include "methods/vanish.h"
#include "platform/system_error.h"
#include "protect/metrics.h"
#include "protect/protect.h"
#include "protect/video_check.h"
#include "util/file_io.h"

namespace lke {

namespace {

constexpr long long kSoundBlock = 1 << 15;

// The first failure of any of the run's threads: the one the user is told.
class FirstError {
public:
    void set(const std::string& text) {
        std::lock_guard lock(mutex_);
        if (text_.empty()) text_ = text;
    }
    std::string get() {
        std::lock_guard lock(mutex_);
        return text_;
    }

private:
    std::mutex mutex_;
    std::string text_;
};

// Protects the video's sound into fd (raw floats, which the encoder reads as they come).
lk::Status cloak_sound(const std::filesystem::path& input, Container container, const VideoInfo& info,
                       const JobSettings& settings, int fd) {
    auto reader = SampleReader::open(input, container, info.audio_rate, info.audio_channels);
    if (!reader) return lk::err(reader.error());
    HarmonyCloak cloak(info.audio_channels, info.audio_rate, settings.eps(Method::Harmony), settings.target);
    std::vector<float> block(static_cast<std::size_t>(kSoundBlock) * info.audio_channels), out;
    auto flush = [&]() -> lk::Status {
        if (!write_all(fd, out.data(), out.size() * sizeof(float)))
            return lk::err("The protected sound could not be handed to the encoder: " + lk::last_os_error_text());
        out.clear();
        return lk::success();
    };
    for (;;) {
        auto n = (*reader)->read(block.data(), kSoundBlock);
        if (!n) return lk::err(n.error());
        if (*n == 0) break;
        cloak.push(block.data(), static_cast<std::size_t>(*n), out);
        if (auto s = flush(); !s) return s;
    }
    cloak.finish(out);
    if (auto s = flush(); !s) return s;
    return (*reader)->finish();
}

// The sound's figure: the written file's sound against the source's.
lk::Result<std::optional<double>> measure_sound(const std::filesystem::path& input, Container container,
                                                const VideoInfo& info, const std::filesystem::path& output,
                                                Container out_container) {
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
    return meter.snr_db();
}

std::vector<PixelRect> pixel_regions(const JobSettings& settings, const VideoInfo& info) {
    std::vector<PixelRect> rects;
    for (const RegionBox& b : settings.regions)
        rects.push_back(region_rect(b.x, b.y, b.w, b.h, info.width, info.height));
    return rects;
}

// How the encoder's copy of the picture (H.264 in YUV) is read back: with
// the matrix and range it was written with.
VideoColour written_colour(const VideoInfo& info) {
    VideoColour c = info.colour;
    c.full_range = !c.rgb && c.full_range;
    c.rgb = false;
    return c;
}

}  // namespace

lk::Result<ProtectOutcome> protect_video(const JobSettings& settings, const std::filesystem::path& input,
                                         Container container, OutputStage& stage, Progress& progress) {
    progress.report(1, "Reading the video");
    auto probed = probe_video(input, container);
    if (!probed) return lk::err(probed.error());
    const VideoInfo info = *probed;

    ProtectOutcome outcome;
    const bool lossless = settings.format == OutputFormat::Lossless;
    if (!lossless) outcome.warnings.push_back(lossy_warning("MP4 (H.264/AAC)"));
    if (!lossless && (info.width % 2 || info.height % 2))
        outcome.warnings.push_back("MP4 needs even frame sides; the last row or column of pixels was cut off.");
    if (info.bit_depth > 8)
        outcome.warnings.push_back("The video had " + std::to_string(info.bit_depth) +
                                   " bits per channel; the protected copy has 8.");
    const bool cloak = settings.has(Method::Harmony) && info.has_audio;
    if (settings.has(Method::Harmony) && !info.has_audio)
        outcome.warnings.push_back("The video has no sound, so HarmonyCloak-style had nothing to protect.");

    StreamChoice choice;
    choice.lossless = lossless;
    choice.protected_sound = cloak;
    choice.source_input = cloak ? 2 : 1;
    StreamPlan plan = plan_streams(info, container, choice);
    outcome.warnings.insert(outcome.warnings.end(), plan.warnings.begin(), plan.warnings.end());

    const std::vector<TextureLayer> layers = texture_layers(settings);
    std::optional<Texture> texture;
    if (!layers.empty()) texture = Texture::build(layers, settings.target);
    const std::vector<PixelRect> regions =
        settings.has(Method::Vanish) ? pixel_regions(settings, info) : std::vector<PixelRect>{};

    outcome.output = lossless ? "protected.mkv" : "protected.mp4";
    const Container out_container = lossless ? Container::Matroska : Container::IsoMedia;
    VideoOutput output;
    output.lossless = lossless;
    output.path = stage.stage(outcome.output);
    output.source = input;
    output.source_container = container;
    output.stream_args = plan.args;

    // Pipes between the processes: the protected sound into the encoder and,
    // for lossy output, the encoder's copy of its picture into the checking
    // decoder. Lossless output holds exactly the frames handed over: those are
    // measured as they go, and the file is checked for every frame at its time.
    std::optional<std::pair<UniqueFd, UniqueFd>> sound_pipe, check_pipe;
    if (cloak) {
        auto p = make_pipe();
        if (!p) return lk::err("could not make a pipe: " + p.error());
        sound_pipe = std::move(*p);
        enlarge_pipe(sound_pipe->second.get());
        output.sound_fd = sound_pipe->first.get();
        output.sound_rate = info.audio_rate;
        output.sound_channels = info.audio_channels;
    }
    if (!lossless) {
        auto p = make_pipe();
        if (!p) return lk::err("could not make a pipe: " + p.error());
        check_pipe = std::move(*p);
        output.check_fd = check_pipe->second.get();
    }

    FirstError error;
    auto reader = FrameReader::open(file_frames(input, container, info.video_stream), info.width, info.height,
                                    info.colour);
    if (!reader) return lk::err(reader.error());
    auto writer = FrameWriter::open(info, output);
    if (!writer) return lk::err(writer.error());
    FrameWriter& w = **writer;
    std::unique_ptr<VideoCheck> check;
    if (check_pipe) {
        auto started = VideoCheck::start(file_frames(input, container, info.video_stream), info,
                                         piped_frames(check_pipe->first.get()), info.width / 2 * 2, info.height / 2 * 2,
                                         written_colour(info), [&](const std::string& why) {
                                             error.set("The protected video could not be read back: " + why);
                                             w.stop();
                                         });
        if (!started) return lk::err(started.error());
        check = std::move(*started);
        // the children hold their ends now: ours would keep the pipe open
        check_pipe.reset();
    }

    std::thread sound_thread;
    if (sound_pipe) {
        sound_pipe->first.reset();
        sound_thread = std::thread([&, fd = std::move(sound_pipe->second)]() mutable {
            if (auto s = cloak_sound(input, container, info, settings, fd.get()); !s) {
                error.set(s.error());
                w.stop();
            }
        });
    }
    // whatever ends the run, the threads are ended and joined before the pipes' owners go
    struct Joiner {
        std::thread& t;
        FrameWriter& w;
        ~Joiner() {
            if (t.joinable()) {
                w.stop();
                t.join();
            }
        }
    } join_sound{sound_thread, w};

    FramePrefetch frames(**reader, info.frame_bytes());
    const std::size_t stride = static_cast<std::size_t>(info.width) * 3;
    FrameMetrics sent;                       // lossless: each frame as handed over against the source
    std::vector<std::int64_t> sent_times;    // lossless: when each frame is shown
    std::vector<std::uint8_t> before_removal;  // lossless with text removal: the source frame, kept
    const long long estimate = info.frame_estimate();
    const std::filesystem::path thumb_path = stage.stage("thumb.jpg");
    // the thumbnail shows a frame about a second in, past any fade from black
    constexpr std::int64_t kThumbAtNs = 1000000000;
    bool thumb_late = false;
    ProgressSpan span(progress, 2, 85, "Protecting the frames");
    long long count = 0;
    lk::Status looped = lk::success();
    for (;;) {
        FrameTime time;
        auto frame = frames.next(time);
        if (!frame) {
            looped = lk::err(frame.error());
            break;
        }
        if (!*frame) break;
        MutableImageView view{*frame, info.width, info.height, 3, stride};
        ImageView source = view;
        if (!regions.empty()) {
            if (lossless) {
                before_removal.assign(*frame, *frame + info.frame_bytes());
                source.data = before_removal.data();
            }
            fill_regions(view, regions);
        }
        auto buffer = w.buffer();
        if (!buffer) {
            looped = lk::err(buffer.error());
            break;
        }
        MutableImageView dst{*buffer, info.width, info.height, 3, stride};
        if (texture) texture->apply(view, dst);
        else std::memcpy(*buffer, *frame, info.frame_bytes());
        if (lossless) {
            sent.add(compare_pictures(source, dst));
            sent_times.push_back(time.pts_ns);
        }
        if (count == 0 || (!thumb_late && time.pts_ns >= kThumbAtNs)) {
            thumb_late = count > 0;
            if (auto s = write_thumbnail(thumb_path, dst); !s) {
                looped = lk::err("The thumbnail could not be written: " + s.error());
                break;
            }
        }
        w.send(*buffer, time);
        ++count;
        span.at(static_cast<double>(count) / estimate,
                "Protecting the frames (" + std::to_string(std::min(count, estimate)) + " of " +
                    std::to_string(estimate) + ")");
    }
    if (!looped) {
        error.set(looped.error());
        w.stop();
    } else if (auto s = (*reader)->finish(); !s) {
        error.set(s.error());
        w.stop();
    } else if (count == 0) {
        error.set("The video holds no frames that could be read.");
        w.stop();
    }

    progress.report(85, "Finishing the video");
    // an encoder that failed by itself is the cause of whatever else failed after it
    std::string encoder_failure;
    if (auto s = w.finish(); !s) {
        if (w.ended_by_stop()) error.set(s.error());
        else encoder_failure = s.error();
    }
    if (sound_thread.joinable()) sound_thread.join();
    ProgressSpan checking(progress, 86, 97, "Checking the result");
    if (!encoder_failure.empty()) return lk::err(encoder_failure);
    if (check) {
        // the check runs behind the encoder; show how far it has come while it catches up
        while (!check->done()) {
            checking.at(static_cast<double>(check->compared()) / std::max(1LL, count));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        auto checked = check->finish();
        if (std::string e = error.get(); !e.empty()) return lk::err(e);
        if (!checked) return lk::err("The protected video could not be read back: " + checked.error());
        if (checked->frames < count) return lk::err("The protected video came out with missing frames.");
        outcome.metrics = checked->metrics;
    } else {
        if (std::string e = error.get(); !e.empty()) return lk::err(e);
        auto times = packet_times(output.path, out_container);
        if (!times) return lk::err("The protected video could not be read back: " + times.error());
        if (times->size() < sent_times.size()) return lk::err("The protected video came out with missing frames.");
        // MKV counts milliseconds; the whole video may start later (a sound that starts early)
        for (std::size_t i = 0; i < sent_times.size(); ++i)
            if (std::llabs(((*times)[i] - (*times)[0]) - (sent_times[i] - sent_times[0])) > 1000000)
                return lk::err("The protected video came out with frames at other times than the original's.");
        outcome.metrics = sent.json();
    }
    checking.at(1);

    progress.report(97, "Checking the result");
    if (info.chapters > 0)
        if (auto s = add_chapters(output.path, lossless, input, container); !s) return lk::err(s.error());
    auto written = probe_media(output.path, out_container);
    if (!written) return lk::err("The protected video could not be read back: " + written.error());
    if (std::string missing = missing_tags_warning(info.tags, written->tags); !missing.empty())
        outcome.warnings.push_back(missing);
    if (cloak) {
        auto snr = measure_sound(input, container, info, output.path, out_container);
        if (!snr) return lk::err("The protected video could not be read back: " + snr.error());
        outcome.metrics[kSnrName] = metric_value(*snr, 2);
    }
    return outcome;
}

}  // namespace lke
