/*
 * Protects a sound file by reading its samples up to three times: to find the peak level when the
 * target may clip, to add the noise and encode, and to compare the written file with the source. A
 * plan made first is passed from step to step; they take the rate, channels and target from it,
 * and several add warnings that the caller gets at the end. The gain has to be known before the
 * noise goes in, and the check uses the same gain so that levels match. The check also needs the
 * encoder to have finished the file. The first failure ends the run as an error result.
 */
#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "media/sound_reading.h"
#include "media/sound_stream.h"
#include "media/tags.h"
#include "media/video_tools.h"
#include "methods/harmony.h"
#include "protect/metrics.h"
#include "protect/protect.h"
#include "protect/sound_target.h"

namespace lke {

namespace {

// Buffers are sized as this times the channel count, because samples are interleaved: a stereo
// block holds 131072 floats.
constexpr long long kBlock = 1 << 16;  // sample frames per read

// The source as the plan for its protection sees it.
struct SoundPlan {
    VideoInfo streams;
    SoundSource source;
    SoundTarget target;
    nlohmann::json tags;  // the container's, and the sound stream's own (Ogg keeps them there)
    std::vector<std::string> warnings;
};

// Uses the caller's probe result if there is one and probes the file otherwise. What the target
// cannot take at all is an error here, before an output is staged; what it merely loses becomes a
// warning.
lk::Result<SoundPlan> plan_sound(const JobSettings& settings, const std::filesystem::path& input, Container container,
                                 const std::optional<VideoInfo>& probed) {
    auto streams = probed ? lk::Result<VideoInfo>(*probed) : probe_media(input, container);
    if (!streams) return lk::err(streams.error());
    if (!streams->has_audio) return lk::err("The sound file holds no sound.");
    SoundPlan plan;
    plan.streams = std::move(*streams);
    // Refers to the plan's copy: the probe result has been moved from and must not be read after
    // this.
    const VideoInfo& s = plan.streams;
    auto shape = sound_shape(input, container, {s.audio_rate, s.audio_channels});
    if (!shape) return lk::err(shape.error());
    // The frame count is worked out from the duration, so it is an estimate: 2.5 s at 44100 Hz
    // gives 110250. It drives the progress display, not the length check.
    plan.source = {shape->rate, shape->channels, s.audio_bits, s.audio_codec, std::llround(s.seconds * shape->rate)};
    plan.target = sound_target(settings.format, container, plan.source);
    if (plan.target.lossy_name) plan.warnings.push_back(lossy_warning(plan.target.lossy_name));
    if (plan.target.rounded_from)
        plan.warnings.push_back(std::string(plan.target.name) + " holds samples of at most 24 bits: this sound's " +
                                plan.target.rounded_from + " samples were rounded to 24 bits.");
    // The codec arguments are a list whose second entry is the codec's name, so a target needs at
    // least two entries.
    if (plan.target.codec[1] == "flac" && plan.source.channels > 8)
        return lk::err("FLAC holds at most 8 channels; this sound has " + std::to_string(plan.source.channels) + ".");
    plan.tags = s.tags;
    // The container's value wins when both hold the same key; the sound stream's tags just fill
    // the gaps.
    if (const StreamInfo* sound = s.sound())
        for (auto& [key, value] : sound->tags.items())
            if (!plan.tags.contains(key)) plan.tags[key] = value;
    // One location tag is enough for the warning, so the search stops there and the text is not
    // repeated.
    for (auto& [key, value] : plan.tags.items())
        if (is_location_tag(key)) {
            plan.warnings.push_back(kLocationWarning);
            break;
        }
    return plan;
}

// The ratio is one of amplitudes, hence 20 times the logarithm: 2 gives "6.0". It must be above
// zero.
std::string decibels(double ratio) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", 20 * std::log10(ratio));
    return text;
}

// A sound that goes beyond full scale is turned down as a whole for a format
// that cannot hold it, so that nothing is cut off: the gain it is turned by.
lk::Result<double> level_gain(SoundPlan& plan, const std::filesystem::path& input, Container container,
                              Progress& progress) {
    // A gain of exactly 1 means "leave the samples alone", which add_protection tests for. It also
    // spares the extra pass over the source when the target has headroom or the source cannot
    // exceed full scale.
    if (plan.target.headroom || !plan.source.may_pass_full_scale()) return 1.0;
    progress.report(3, "Measuring the sound's level");
    auto in = SoundReading::open(input, container, {plan.source.rate, plan.source.channels}, plan.streams.seconds);
    if (!in) return lk::err(in.error());
    std::vector<float> block(static_cast<std::size_t>(kBlock) * plan.source.channels);
    double peak = 0;
    for (;;) {
        auto n = in->read(block.data(), kBlock);
        if (!n) return lk::err(n.error());
        if (*n == 0) break;
        for (std::size_t i = 0; i < static_cast<std::size_t>(*n) * plan.source.channels; ++i)
            peak = std::max(peak, static_cast<double>(std::abs(block[i])));
    }
    // The reading has to be judged before the peak is used: a decode that broke off early could
    // have missed the loudest part.
    if (auto whole = in->finish(); !whole) return lk::err(whole.error());
    if (peak <= HeadroomLimiter::kCeiling) return 1.0;
    // Brings the highest sample down to the ceiling. A peak of twice the ceiling gives a gain of
    // 0.5, and the warning turns it over to say 6.0 dB quieter.
    const double gain = HeadroomLimiter::kCeiling / peak;
    plan.warnings.push_back("The sound went above full scale; the protected copy is " + decibels(1 / gain) +
                            " dB quieter so that " + plan.target.name + " holds it without clipping.");
    return gain;
}

// The encoder's settings: the target's codec, the source's tags less where it
// was made, and its cover where the kind holds one.
SoundOutput encoder_settings(SoundPlan& plan, const std::filesystem::path& input, Container container,
                             const std::filesystem::path& output) {
    const SoundTarget& target = plan.target;
    SoundOutput spec;
    spec.path = output;
    spec.format = target.format;
    spec.rate = plan.source.rate;
    spec.channels = plan.source.channels;
    spec.source = input;
    spec.source_container = container;
    spec.args = target.codec;
    // Lets ffmpeg switch to the RF64 header when the data outgrows the 4 GB that a plain WAV
    // header can count.
    if (target.container == Container::Wav) spec.args.insert(spec.args.end(), {"-rf64", "auto"});
    spec.args.insert(spec.args.end(), {"-map_metadata", "1"});
    if (const StreamInfo* s = plan.streams.sound())
        spec.args.insert(spec.args.end(), {"-map_metadata:s:a:0", "1:s:" + std::to_string(s->index)});
    // An empty value makes ffmpeg delete the key from the file-level tags copied above.
    for (auto& [key, value] : plan.tags.items())
        if (is_location_tag(key)) spec.args.insert(spec.args.end(), {"-metadata", key + "="});
    // Without this flag ffmpeg's MP4 writer drops tags whose keys it does not know.
    if (target.container == Container::IsoMedia) spec.args.insert(spec.args.end(), {"-movflags", "+use_metadata_tags"});
    int covers = 0;
    for (const StreamInfo& s : plan.streams.streams) {
        if (!s.cover) continue;
        if (!target.holds_cover) {
            plan.warnings.push_back(std::string("The cover picture was left out: ") + target.name + " cannot hold it.");
            break;
        }
        // Two numberings meet here: the source's stream index and the output's count of covers
        // from 0. If the first cover is source stream 1, this gives "-map 1:1", "1:s:1" as its
        // tags' origin and "-c:v:0 copy".
        std::string n = std::to_string(covers++);
        spec.args.insert(spec.args.end(), {"-map", "1:" + std::to_string(s.index), "-map_metadata:s:v:" + n,
                                           "1:s:" + std::to_string(s.index), "-c:v:" + n, "copy",
                                           "-disposition:v:" + n, "attached_pic"});
    }
    return spec;
}

// Reads the source, adds the protection and hands it to the encoder; answers
// how many sample frames the encoder got. The source is judged whole here.
lk::Result<long long> add_protection(const JobSettings& settings, SoundPlan& plan, const std::filesystem::path& input,
                                     Container container, double gain, const SoundOutput& spec, Progress& progress) {
    const int channels = plan.source.channels;
    auto source = SoundReading::open(input, container, {plan.source.rate, plan.source.channels}, plan.streams.seconds);
    if (!source) return lk::err(source.error());
    auto sink = SampleWriter::open(spec);
    if (!sink) return lk::err(sink.error());
    HarmonyCloak cloak(channels, plan.source.rate, settings.eps(Method::Harmony), settings.target);
    ProgressSpan span(progress, 5, 85, "Adding the protection");
    std::vector<float> block(static_cast<std::size_t>(kBlock) * channels), out;
    // Frames still to be left out at the start, possibly spread over several chunks. With a delay
    // of 1000 and chunks of 600, the first is dropped whole, the second loses 400 and 200 are
    // written.
    long long written = 0, to_drop = plan.target.unmarked_delay;
    auto put = [&]() -> lk::Status {
        long long frames = static_cast<long long>(out.size() / channels), dropped = std::min(frames, to_drop);
        to_drop -= dropped;
        // The offset is in samples, so the dropped frames are multiplied by the channel count.
        if (auto s = (*sink)->write(out.data() + dropped * channels, frames - dropped); !s)
            return lk::err("The protected sound could not be written: " + s.error());
        written += frames - dropped;
        out.clear();
        return lk::success();
    };
    for (;;) {
        auto n = source->read(block.data(), kBlock);
        if (!n) return lk::err(n.error());
        if (*n == 0) break;
        // Scaling comes before the cloak, so the noise is added at its full strength and is not
        // turned down with the sound.
        if (gain != 1)
            for (std::size_t i = 0; i < static_cast<std::size_t>(*n) * channels; ++i)
                block[i] = static_cast<float>(block[i] * gain);
        cloak.push(block.data(), static_cast<std::size_t>(*n), out);
        if (auto s = put(); !s) return lk::err(s.error());
        // An estimate of 0 frames would divide by zero, so the progress is left as it is.
        if (plan.source.frames > 0) span.at(static_cast<double>(source->frames()) / plan.source.frames);
    }
    // Two kinds of trouble come back: an error ends the run, while a text inside a good result is
    // a fault that cost no sound and becomes a warning.
    auto whole = source->finish();
    if (!whole) return lk::err(whole.error());
    if (*whole)
        plan.warnings.push_back("The sound file has a small fault at its end (" + **whole +
                                "); all of its sound came through.");
    // Hands over what the cloak still holds back. It has to be written before the sink is
    // finished, or the end of the sound would be missing.
    cloak.finish(out);
    if (auto s = put(); !s) return lk::err(s.error());
    if (auto s = (*sink)->finish(); !s) return lk::err("The protected sound could not be written: " + s.error());
    // The dropped frames are counted in again, since the length check compares this sum with the
    // frames decoded from the written file.
    return written + plan.target.unmarked_delay;
}

// The written sound against the source (turned by gain, as it was before the
// noise went in), sample by sample from the start of each: the SNR, and how
// many sample frames the written file holds.
struct Measured {
    std::optional<double> snr;
    // Counts the whole written file, including frames past the source's end that have no
    // counterpart to compare.
    long long frames = 0;
    bool changed = false;  // any sample differs from the source's
};

// The written file sets the pace: the loop runs until it ends, whichever of the two is longer.
// With 100000 source frames and 100500 written, the second round reads 34464 and 34964; the SNR
// takes 34464, the length all 34964.
lk::Result<Measured> measure(const SoundPlan& plan, const std::filesystem::path& original, Container container,
                             double gain, const std::filesystem::path& changed) {
    const SoundShape shape = {plan.source.rate, plan.source.channels};
    auto a = SoundStream::open(original, container, shape);
    if (!a) return lk::err(a.error());
    auto b = SoundStream::open(changed, plan.target.container, shape);
    if (!b) return lk::err(b.error());
    const int ch = plan.source.channels;
    std::vector<float> x(static_cast<std::size_t>(kBlock) * ch), y(x.size());
    SnrMeter meter;
    Measured m;
    bool a_ended = false;
    for (;;) {
        long long na = 0;
        // A short read marks the source's end; from then on it counts as 0 frames and is not read
        // again.
        if (!a_ended) {
            auto got = a->read(x.data(), kBlock);
            if (!got) return lk::err(got.error());
            na = *got;
            a_ended = na < kBlock;
        }
        auto nb = b->read(y.data(), kBlock);
        if (!nb) return lk::err(nb.error());
        m.frames += *nb;
        long long n = std::min(na, *nb);
        // The same rounding to float as in add_protection, so a sample that got no noise still
        // compares as equal.
        for (std::size_t i = 0; i < static_cast<std::size_t>(n) * ch; ++i) x[i] = static_cast<float>(x[i] * gain);
        meter.add(x.data(), y.data(), static_cast<std::size_t>(n) * ch);
        // A file that ends exactly on a block boundary gives one more read of 0 frames, which also
        // ends the loop.
        if (*nb < kBlock) break;
    }
    // the source was judged while it was protected
    if (!a_ended) a->stop();
    (void)a->finish();  // ended by stop(), or already judged
    auto fault = b->finish();
    if (!fault) return lk::err(fault.error());
    // Stricter than for the source: a fault that would be a mere warning there is a failure in a
    // file just written.
    if (!fault->empty()) return lk::err(*fault);
    m.snr = meter.snr_db();
    m.changed = meter.changed();
    return m;
}

// The written file against the source: its length, its SNR, and its tags.
lk::Status check_result(SoundPlan& plan, const std::filesystem::path& input, Container container, double gain,
                        const std::filesystem::path& output, long long written, ProtectOutcome& outcome) {
    auto measured = measure(plan, input, container, gain, output);
    if (!measured) return lk::err("The protected sound could not be read back: " + measured.error());
    const long long stray = std::llabs(measured->frames - written);
    // Lossless output must match to the frame. A lossy one may be off by up to one codec frame
    // either way: with a frame of 1024, a difference of 1024 passes and 1025 fails.
    if (plan.target.lossy_name ? stray > plan.target.frame : stray != 0)
        return lk::err("The protected sound came out with the wrong length.");
    outcome.metrics = {{kSnrName, metric_value(measured->snr, 2)}};
    // digital silence, or every sample at full scale, leaves the noise no room
    if (!measured->changed)
        plan.warnings.push_back("This sound could not be changed, so it is not protected: the copy is the same as "
                                "the original.");
    auto written_streams = probe_media(output, plan.target.container);
    if (!written_streams) return lk::err("The protected sound could not be read back: " + written_streams.error());
    // Merged in the same way as the plan's tags, so a tag that moved between container and stream
    // is not reported as missing.
    nlohmann::json written_tags = written_streams->tags;
    if (const StreamInfo* s = written_streams->sound())
        for (auto& [key, value] : s->tags.items())
            if (!written_tags.contains(key)) written_tags[key] = value;
    if (std::string missing = missing_tags_warning(plan.tags, written_tags); !missing.empty())
        plan.warnings.push_back(missing);
    return lk::success();
}

}  // namespace

lk::Result<ProtectOutcome> protect_sound(const JobSettings& settings, const std::filesystem::path& input,
                                         Container container, const std::optional<VideoInfo>& streams,
                                         OutputStage& stage, Progress& progress) {
    progress.report(1, "Reading the sound");
    // Comes first, so that a file with such a header is refused before it is probed or decoded.
    if (declares_impossible_length(input, container)) return lk::err(kImpossibleLength);
    auto plan = plan_sound(settings, input, container, streams);
    if (!plan) return lk::err(plan.error());
    auto gain = level_gain(*plan, input, container, progress);
    if (!gain) return lk::err(gain.error());

    ProtectOutcome outcome;
    outcome.output = "protected." + plan->target.extension;
    const std::filesystem::path output = stage.stage(outcome.output);
    const SoundOutput spec = encoder_settings(*plan, input, container, output);
    auto written = add_protection(settings, *plan, input, container, *gain, spec, progress);
    if (!written) return lk::err(written.error());

    progress.report(88, "Checking the result");
    if (auto s = check_result(*plan, input, container, *gain, output, *written, outcome); !s) return lk::err(s.error());
    // Moved out last, because the level, the encoder settings, the protection and the check can
    // all add warnings.
    outcome.warnings = std::move(plan->warnings);
    return outcome;
}

}  // namespace lke
