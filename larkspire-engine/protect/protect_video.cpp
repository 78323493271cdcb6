// A video run in four steps: plan (what the output will be and hold), start
// the streams (decoder, encoder, the sound's threads, the check), protect the
// frames one by one, and check what was written.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "media/frame_prefetch.h"
#include "media/tags.h"
#include "media/thumbnail.h"
#include "media/video_length.h"
#include "media/video_streams.h"
#include "media/video_tools.h"
#include "media/video_yuv.h"
#include "methods/texture.h"
#include "methods/vanish.h"
#include "protect/metrics.h"
#include "protect/protect.h"
#include "protect/video_check.h"
#include "protect/video_sound.h"
#include "platform/fd_io.h"
#include "platform/parallel_loops.h"
#include "util/text.h"

namespace lke {

namespace {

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

// What the run will make of the source, decided before anything starts.
struct VideoPlan {
    VideoInfo info;
    bool lossless = false;
    std::string output;
    Container out_container = Container::IsoMedia;
    FrameLayout read_layout;              // how the source's frames are handed over
    std::vector<SoundTrack> sound;        // the sound tracks protected
    StreamPlan streams;                   // everything but the picture and the protected sound
    std::vector<TextureLayer> layers;     // the texture's, built while the streams start
    std::optional<Texture> texture;
    std::vector<PixelRect> regions;       // text removal
    std::vector<std::string> warnings;
};

std::vector<PixelRect> pixel_regions(const JobSettings& settings, const VideoInfo& info) {
    std::vector<PixelRect> rects;
    for (const RegionBox& b : settings.regions)
        rects.push_back(region_rect(b.x, b.y, b.w, b.h, info.width, info.height));
    return rects;
}

lk::Result<VideoPlan> plan_video(const JobSettings& settings, const std::filesystem::path& input, Container container,
                                 const std::optional<VideoInfo>& streams) {
    auto probed = streams ? lk::Result<VideoInfo>(*streams) : probe_media(input, container);
    if (!probed) return lk::err(probed.error());
    if (auto s = check_video(*probed); !s) return lk::err(s.error());
    VideoPlan plan;
    plan.info = *probed;
    const VideoInfo& info = plan.info;
    plan.lossless = settings.format == OutputFormat::Lossless;
    plan.output = plan.lossless ? "protected.mkv" : "protected.mp4";
    plan.out_container = plan.lossless ? Container::Matroska : Container::IsoMedia;
    plan.read_layout = read_layout(info.pix_fmt, info.width, info.height);

    auto& warnings = plan.warnings;
    if (!plan.lossless) warnings.push_back(lossy_warning("MP4 (H.264/AAC)"));
    if (!plan.lossless && (info.width % 2 || info.height % 2))
        warnings.push_back("MP4 needs even frame sides; the last row or column of pixels was cut off.");
    if (info.bit_depth > 8)
        warnings.push_back("The video had " + std::to_string(info.bit_depth) + " bits per channel; the protected copy has 8.");

    StreamChoice choice;
    choice.lossless = plan.lossless;
    if (settings.has(Method::Harmony)) {
        std::vector<std::string> left_out;
        plan.sound = protectable_tracks(info, left_out);
        if (plan.sound.empty() && left_out.empty())
            warnings.push_back("The video has no sound, so HarmonyCloak-style had nothing to protect.");
        if (!left_out.empty())
            warnings.push_back("HarmonyCloak-style could not protect the sound track" +
                               std::string(left_out.size() > 1 ? "s " : " ") + listed(left_out) +
                               ": its sample rate or channels are not known.");
        for (const SoundTrack& t : plan.sound) choice.protected_sounds.push_back(t.track);
    }
    choice.source_input = 1 + static_cast<int>(plan.sound.size());
    plan.streams = plan_streams(info, container, choice);
    warnings.insert(warnings.end(), plan.streams.warnings.begin(), plan.streams.warnings.end());

    plan.layers = texture_layers(settings);
    if (settings.has(Method::Vanish)) plan.regions = pixel_regions(settings, info);
    return plan;
}

// How the encoder's copy of the picture (H.264 in YUV) is read back: with
// the matrix and range it was written with.
VideoColour written_colour(const VideoInfo& info) {
    VideoColour c = info.colour;
    c.full_range = !c.rgb && c.full_range;
    c.rgb = false;
    return c;
}

// Everything that runs while the frames are protected. Whatever ends the run,
// the sound's threads are ended and joined before the encoder goes.
struct VideoStreams {
    std::unique_ptr<FrameReader> reader;
    std::unique_ptr<FrameWriter> writer;
    std::unique_ptr<VideoSound> sound;
    std::unique_ptr<VideoCheck> check;  // lossy output only

    ~VideoStreams() {
        if (sound && sound->running()) {
            if (writer) writer->stop();
            sound->join();
        }
    }
};

lk::Status start_streams(const VideoPlan& plan, const JobSettings& settings, const std::filesystem::path& input,
                         Container container, const std::filesystem::path& output_path, FirstError& error,
                         VideoStreams& run) {
    const VideoInfo& info = plan.info;
    VideoOutput output;
    output.lossless = plan.lossless;
    output.path = output_path;
    output.source = input;
    output.source_container = container;
    output.source_start = info.start;
    output.stream_args = plan.streams.args;
    if (!plan.sound.empty()) {
        auto sound = VideoSound::prepare(plan.sound);
        if (!sound) return lk::err(sound.error());
        run.sound = std::move(*sound);
        output.sounds = run.sound->encoder_inputs();
    }
    // For lossy output the encoder's copy of its picture goes through a pipe
    // into the checking decoder. Lossless output holds exactly the frames
    // handed over: those are measured as they go.
    std::optional<std::pair<lk::UniqueFd, lk::UniqueFd>> check_pipe;
    if (!plan.lossless) {
        auto p = lk::make_pipe();
        if (!p) return lk::err("could not make a pipe: " + p.error());
        check_pipe = std::move(*p);
        output.check_fd = check_pipe->second.get();
    }

    const DecodedVideo source{file_frames(input, container, info.video_stream), plan.read_layout, info.colour,
                              info.interlaced()};
    auto reader = FrameReader::open(source.source, source.layout, source.colour, source.interlaced);
    if (!reader) return lk::err(reader.error());
    run.reader = std::move(*reader);
    auto writer = FrameWriter::open(info, output);
    if (!writer) return lk::err(writer.error());
    run.writer = std::move(*writer);
    FrameWriter& w = *run.writer;
    if (check_pipe) {
        DecodedVideo written{piped_frames(check_pipe->first.get()), w.layout(), written_colour(info), info.interlaced()};
        // the decoder names full-range 4:2:0 apart: asking for the other name would convert it
        if (written.colour.full_range) written.layout.pix_fmt = "yuvj420p";
        auto started = VideoCheck::start(source, written, [&error, &w](const std::string& why) {
            error.set("The protected video could not be read back: " + why);
            w.stop();
        });
        if (!started) return lk::err(started.error());
        run.check = std::move(*started);
        // the children hold their ends now: ours would keep the pipe open
        check_pipe.reset();
    }
    if (run.sound)
        run.sound->start(input, container, settings, [&error, &w](const std::string& why) {
            error.set(why);
            w.stop();
        });
    return lk::success();
}

// What the frame loop leaves for the check.
struct ProtectedFrames {
    long long count = 0;
    FrameMetrics sent;                     // lossless: each frame as handed over against the source
    std::vector<std::int64_t> sent_times;  // lossless: when each frame is shown
    std::vector<std::string> warnings;     // the source's harmless faults
};

// Each frame: decoded, turned into RGB, its text removed and its texture
// added, handed to the encoder (in the encoder's form), and kept for the check.
lk::Status protect_frames(const VideoPlan& plan, const std::filesystem::path& input, Container container,
                          VideoStreams& run, const std::filesystem::path& thumb_path, Progress& progress,
                          ProtectedFrames& done) {
    const VideoInfo& info = plan.info;
    const FrameLayout& layout = plan.read_layout;
    FrameWriter& w = *run.writer;
    FramePrefetch frames(*run.reader, layout.bytes());
    const std::size_t stride = static_cast<std::size_t>(info.width) * 3;
    // the source frame in RGB (an RGB frame is worked on where it was decoded), what is
    // handed over in RGB when the encoder takes YUV, and the source before text removal
    std::vector<std::uint8_t> rgb(layout.rgb() ? 0 : info.frame_bytes());
    std::vector<std::uint8_t> protected_rgb(w.layout().rgb() ? 0 : info.frame_bytes());
    std::vector<std::uint8_t> before_removal;
    // the source frame on its way to the check: a YUV frame is handed over whole once it has been
    // sent, an RGB one is copied first (it is worked on where it was decoded)
    std::vector<std::uint8_t> for_check;
    const long long estimate = info.frame_estimate();
    // the thumbnail shows a frame about a second in, past any fade from black
    constexpr std::int64_t kThumbAtNs = 1000000000;
    bool thumb_late = false;
    ProgressSpan span(progress, 2, 85, "Protecting the frames");
    for (;;) {
        FrameTime time;
        auto frame = frames.next(time);
        if (!frame) return lk::err(frame.error());
        if (!*frame) break;
        if (run.check && layout.rgb()) {
            for_check.assign(*frame, *frame + layout.bytes());
            run.check->keep(for_check, time);
        }
        std::uint8_t* pixels = *frame;
        if (!layout.rgb()) {
            frame_to_rgb(*frame, layout, info.colour, info.interlaced(), rgb.data());
            pixels = rgb.data();
        }
        MutableImageView view{pixels, info.width, info.height, 3, stride};
        ImageView source = view;
        if (!plan.regions.empty()) {
            if (plan.lossless) {
                before_removal.assign(pixels, pixels + info.frame_bytes());
                source.data = before_removal.data();
            }
            fill_regions(view, plan.regions);
        }
        auto buffer = w.buffer();
        if (!buffer) return lk::err(buffer.error());
        MutableImageView dst{w.layout().rgb() ? *buffer : protected_rgb.data(), info.width, info.height, 3, stride};
        if (plan.texture && !w.layout().rgb()) {
            // each band of rows textured, then turned into the encoder's YUV while it is in the cache
            I420Maker i420(dst.width, dst.height, written_colour(info), info.interlaced(), *buffer);
            lk::parallel_ranges(static_cast<std::size_t>(info.height), 64, [&](std::size_t y0, std::size_t y1) {
                plan.texture->apply_rows(view, dst, static_cast<int>(y0), static_cast<int>(y1));
                i420.rows(dst, static_cast<int>(y0), static_cast<int>(y1));
            });
            i420.finish();
        } else {
            if (plan.texture) plan.texture->apply(view, dst);
            else std::memcpy(dst.data, pixels, info.frame_bytes());
            if (!w.layout().rgb()) rgb_to_i420(dst, written_colour(info), info.interlaced(), *buffer);
        }
        if (plan.lossless) {
            done.sent.add(compare_pictures(source, dst));
            done.sent_times.push_back(time.pts_ns);
        }
        if (done.count == 0 || (!thumb_late && time.pts_ns >= kThumbAtNs)) {
            thumb_late = done.count > 0;
            if (auto s = write_thumbnail(thumb_path, dst); !s) return lk::err("The thumbnail could not be written: " + s.error());
        }
        w.send(*buffer, time);
        if (run.check && !layout.rgb()) {
            frames.hand_over(for_check);
            run.check->keep(for_check, time);
        }
        ++done.count;
        span.at(static_cast<double>(done.count) / estimate,
                "Protecting the frames (" + std::to_string(std::min(done.count, estimate)) + " of " +
                    std::to_string(estimate) + ")");
    }
    if (run.check) run.check->kept_all();
    auto fault = run.reader->finish();
    if (!fault) return lk::err(fault.error());
    auto whole = judge_video(input, container, info, done.count, *fault);
    if (!whole) return lk::err(whole.error());
    if (*whole) done.warnings.push_back(**whole);
    if (done.count == 0) return lk::err("The video holds no frames that could be read.");
    return lk::success();
}

// The figures of the written picture: from the check that ran beside the
// encoder (lossy), or from the frames handed over, once the file is seen to
// hold each at its time (lossless).
lk::Result<nlohmann::json> check_picture(const VideoPlan& plan, VideoStreams& run, const ProtectedFrames& done,
                                         const std::filesystem::path& output_path, FirstError& error,
                                         Progress& progress) {
    ProgressSpan checking(progress, 86, 97, "Checking the result");
    if (run.check) {
        // the check runs behind the encoder; show how far it has come while it catches up
        while (!run.check->done()) {
            checking.at(static_cast<double>(run.check->compared()) / std::max(1LL, done.count));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        auto checked = run.check->finish();
        if (std::string e = error.get(); !e.empty()) return lk::err(e);
        if (!checked) return lk::err("The protected video could not be read back: " + checked.error());
        if (checked->frames < done.count) return lk::err("The protected video came out with missing frames.");
        checking.at(1);
        return checked->metrics;
    }
    if (std::string e = error.get(); !e.empty()) return lk::err(e);
    auto times = packet_times(output_path, plan.out_container);
    if (!times) return lk::err("The protected video could not be read back: " + times.error());
    const auto& sent = done.sent_times;
    if (times->size() < sent.size()) return lk::err("The protected video came out with missing frames.");
    // MKV counts milliseconds; the whole video may start later (a sound that starts early)
    for (std::size_t i = 0; i < sent.size(); ++i)
        if (std::llabs(((*times)[i] - (*times)[0]) - (sent[i] - sent[0])) > 1000000)
            return lk::err("The protected video came out with frames at other times than the original's.");
    checking.at(1);
    return done.sent.json();
}

}  // namespace

lk::Result<ProtectOutcome> protect_video(const JobSettings& settings, const std::filesystem::path& input,
                                         Container container, const std::optional<VideoInfo>& streams,
                                         OutputStage& stage, Progress& progress) {
    progress.report(1, "Reading the video");
    auto planned = plan_video(settings, input, container, streams);
    if (!planned) return lk::err(planned.error());
    VideoPlan& plan = *planned;
    // the texture is built while the decoder and the encoder start
    auto texture = std::async(std::launch::async, [&]() -> std::optional<Texture> {
        if (plan.layers.empty()) return std::nullopt;
        return Texture::build(plan.layers, settings.target);
    });
    ProtectOutcome outcome;
    outcome.output = plan.output;
    outcome.warnings = plan.warnings;
    const std::filesystem::path output_path = stage.stage(plan.output);

    FirstError error;
    VideoStreams run;
    if (auto s = start_streams(plan, settings, input, container, output_path, error, run); !s) return lk::err(s.error());
    plan.texture = texture.get();

    ProtectedFrames done;
    if (auto s = protect_frames(plan, input, container, run, stage.stage("thumb.jpg"), progress, done); !s) {
        error.set(s.error());
        run.writer->stop();
    }
    outcome.warnings.insert(outcome.warnings.end(), done.warnings.begin(), done.warnings.end());

    progress.report(85, "Finishing the video");
    // an encoder that failed by itself is the cause of whatever else failed after it
    std::string encoder_failure;
    if (auto s = run.writer->finish(); !s) {
        if (run.writer->ended_by_stop()) error.set(s.error());
        else encoder_failure = s.error();
    }
    if (run.sound) {
        run.sound->join();
        for (std::string& w : run.sound->warnings()) outcome.warnings.push_back(std::move(w));
    }
    if (!encoder_failure.empty()) return lk::err(encoder_failure);
    auto metrics = check_picture(plan, run, done, output_path, error, progress);
    if (!metrics) return lk::err(metrics.error());
    outcome.metrics = *metrics;

    progress.report(97, "Checking the result");
    const VideoInfo& info = plan.info;
    if (info.chapters > 0)
        if (auto s = add_chapters(output_path, plan.lossless, input, container); !s) return lk::err(s.error());
    auto written = probe_media(output_path, plan.out_container);
    if (!written) return lk::err("The protected video could not be read back: " + written.error());
    if (std::string missing = missing_tags_warning(info.tags, written->tags); !missing.empty())
        outcome.warnings.push_back(missing);
    if (!plan.sound.empty()) {
        auto snr = measure_sound(input, container, info, plan.sound, output_path, plan.out_container, *written);
        if (!snr) return lk::err("The protected video could not be read back: " + snr.error());
        outcome.metrics[kSnrName] = metric_value(*snr, 2);
    }
    return outcome;
}

}  // namespace lke
