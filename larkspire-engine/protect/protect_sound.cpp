#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include <sndfile.h>

#include "media/sound_files.h"
#include "media/tags.h"
#include "media/video_streams.h"
#include "media/video_tools.h"
#include "methods/harmony.h"
#include "protect/metrics.h"
#include "protect/protect.h"

namespace lke {

namespace {

constexpr long long kBlock = 1 << 16;  // sample frames per read

bool is_integer_pcm(const std::string& codec) {
    return codec == "alac" || codec == "flac" || codec.rfind("pcm_s", 0) == 0 || codec.rfind("pcm_u", 0) == 0;
}

bool is_lossless_codec(const std::string& codec) {
    return is_integer_pcm(codec) || codec.rfind("pcm_f", 0) == 0 || codec == "wavpack" || codec == "tta" ||
           codec == "truehd" || codec == "mlp";
}

// The sound as it comes in: through libsndfile, or through ffmpeg for the
// sound of MP4 and Matroska files.
class SoundInput {
public:
    static lk::Result<SoundInput> open(const std::filesystem::path& path, Container container, const VideoInfo& streams) {
        SoundInput in;
        if (container == Container::IsoMedia || container == Container::Matroska) {
            auto reader = SampleReader::open(path, container, streams.audio_rate, streams.audio_channels);
            if (!reader) return lk::err(reader.error());
            in.ffmpeg_ = std::move(*reader);
            in.rate = streams.audio_rate;
            in.channels = streams.audio_channels;
            in.frames = std::llround(streams.seconds * streams.audio_rate);
            in.bits = streams.audio_bits;
            in.may_pass_full_scale = !is_integer_pcm(streams.audio_codec);
            return in;
        }
        auto file = SoundFile::open_read(path);
        if (!file) return lk::err(file.error());
        const SoundInfo& info = file->info();
        in.rate = info.rate;
        in.channels = info.channels;
        in.frames = info.frames;
        in.format = info.format;
        in.may_pass_full_scale = is_float_sound_format(info.format) || is_lossy_sound_format(info.format);
        in.file_ = std::move(*file);
        return in;
    }

    lk::Result<long long> read(float* data, long long count) {
        return file_ ? file_->read(data, count) : ffmpeg_->read(data, count);
    }
    lk::Status finish() { return ffmpeg_ ? ffmpeg_->finish() : lk::success(); }

    int rate = 0, channels = 0;
    long long frames = 0;      // as the file says; an estimate for ffmpeg's
    int format = 0;            // libsndfile's, when it reads the file
    int bits = 0;              // ffmpeg's sources: bits per sample, 0 when not known
    bool may_pass_full_scale = false;  // float or lossy: decoded values may lie beyond ±1

private:
    std::optional<SoundFile> file_;
    std::unique_ptr<SampleReader> ffmpeg_;
};

// What the protected sound is written as: always through ffmpeg, which
// carries every tag and the cover picture that the kind of file holds.
struct SoundTarget {
    std::string extension;
    Container container;
    const char* lossy_name = nullptr;  // null when lossless
    std::string format;                // ffmpeg's name of the container
    std::vector<std::string> codec;    // the encoder's options
    bool headroom = false;             // holds values beyond full scale
    bool holds_cover = false;
    const char* name = "";             // for messages
};

// FLAC and ALAC keep 16 bits for sources of 16 bits or fewer, else 24.
std::vector<std::string> integer_codec(const char* codec, bool narrow, bool planar) {
    std::string fmt = std::string(narrow ? "s16" : "s32") + (planar ? "p" : "");
    std::vector<std::string> args = {"-c:a:0", codec, "-sample_fmt:a:0", fmt};
    if (!narrow) args.insert(args.end(), {"-bits_per_raw_sample:a:0", "24"});
    return args;
}

// WAV keeps the source's own sample format.
std::vector<std::string> wav_codec(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_U8: return {"-c:a:0", "pcm_u8"};
        case SF_FORMAT_PCM_16: return {"-c:a:0", "pcm_s16le"};
        case SF_FORMAT_PCM_32: return {"-c:a:0", "pcm_s32le"};
        case SF_FORMAT_FLOAT: return {"-c:a:0", "pcm_f32le"};
        case SF_FORMAT_DOUBLE: return {"-c:a:0", "pcm_f64le"};
        case SF_FORMAT_ULAW: return {"-c:a:0", "pcm_mulaw"};
        case SF_FORMAT_ALAW: return {"-c:a:0", "pcm_alaw"};
        case SF_FORMAT_IMA_ADPCM: return {"-c:a:0", "adpcm_ima_wav"};
        case SF_FORMAT_MS_ADPCM: return {"-c:a:0", "adpcm_ms"};
        default: return {"-c:a:0", "pcm_s24le"};  // 24 bits hold any other kind without loss
    }
}

std::vector<std::string> aac_codec(int channels) {
    return {"-c:a:0", "aac", "-b:a:0", std::to_string(kAacBitsPerChannel * channels)};
}

SoundTarget target_for(OutputFormat format, Container input, const SoundInput& in, const VideoInfo& streams) {
    const bool narrow = in.format ? is_narrow_sound_format(in.format) : in.bits > 0 && in.bits <= 16;
    if (format == OutputFormat::Lossless)
        return {"flac", Container::Flac, nullptr, "flac", integer_codec("flac", narrow, false), false, true, "FLAC"};
    switch (input) {
        case Container::Wav:
            return {"wav", Container::Wav, nullptr, "wav", wav_codec(in.format), is_float_sound_format(in.format), false,
                    "WAV"};
        case Container::Flac:
            return {"flac", Container::Flac, nullptr, "flac", integer_codec("flac", narrow, false), false, true, "FLAC"};
        case Container::Mp3:
            return {"mp3", Container::Mp3, "MP3", "mp3", {"-c:a:0", "libmp3lame", "-q:a:0", "1"}, false, true, "MP3"};
        case Container::Ogg:
            if ((in.format & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS)
                return {"ogg", Container::Ogg, "Ogg", "ogg",
                        {"-c:a:0", "libopus", "-b:a:0", std::to_string(64000 * in.channels)}, false, false, "Ogg"};
            return {"ogg", Container::Ogg, "Ogg", "ogg", {"-c:a:0", "libvorbis", "-q:a:0", "8"}, false, false, "Ogg"};
        case Container::IsoMedia:
            if (streams.audio_codec == "alac")
                return {"m4a", Container::IsoMedia, nullptr, "ipod", integer_codec("alac", narrow, true), false, true,
                        "M4A (ALAC)"};
            return {"m4a", Container::IsoMedia, "M4A (AAC)", "ipod", aac_codec(in.channels), false, true, "M4A (AAC)"};
        default:
            if (is_lossless_codec(streams.audio_codec))
                return {"mka", Container::Matroska, nullptr, "matroska", integer_codec("flac", narrow, false), false,
                        true, "MKA (FLAC)"};
            return {"mka", Container::Matroska, "MKA (AAC)", "matroska", aac_codec(in.channels), false, true,
                    "MKA (AAC)"};
    }
}

// The file's tags: the container's, and the sound stream's own (Ogg keeps them there).
nlohmann::json tags_of(const VideoInfo& streams) {
    nlohmann::json tags = streams.tags;
    if (const StreamInfo* s = streams.sound())
        for (auto& [key, value] : s->tags.items())
            if (!tags.contains(key)) tags[key] = value;
    return tags;
}

// The loudest value of the whole sound.
lk::Result<double> peak_of(const std::filesystem::path& path, Container container, const VideoInfo& streams) {
    auto in = SoundInput::open(path, container, streams);
    if (!in) return lk::err(in.error());
    std::vector<float> block(static_cast<std::size_t>(kBlock) * in->channels);
    double peak = 0;
    for (;;) {
        auto n = in->read(block.data(), kBlock);
        if (!n) return lk::err(n.error());
        if (*n == 0) break;
        for (std::size_t i = 0; i < static_cast<std::size_t>(*n) * in->channels; ++i)
            peak = std::max(peak, static_cast<double>(std::abs(block[i])));
    }
    if (auto s = in->finish(); !s) return lk::err(s.error());
    return peak;
}

// The written sound against the source (turned by gain, as it was before the
// noise went in): the SNR, and how many sample frames the written file holds.
struct Measured {
    std::optional<double> snr;
    long long frames = 0;
};

lk::Result<Measured> measure(const std::filesystem::path& original, Container container, const VideoInfo& streams,
                             double gain, const std::filesystem::path& changed, Container changed_container) {
    auto a = SoundInput::open(original, container, streams);
    if (!a) return lk::err(a.error());
    auto b = SoundInput::open(changed, changed_container, streams);
    if (!b) return lk::err(b.error());
    if (a->channels != b->channels) return lk::err("the channels differ");
    const int ch = a->channels;
    std::vector<float> x(static_cast<std::size_t>(kBlock) * ch), y(x.size());
    SnrMeter meter;
    Measured m;
    bool a_ended = false;
    for (;;) {
        long long na = 0;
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
        for (std::size_t i = 0; i < static_cast<std::size_t>(n) * ch; ++i) x[i] = static_cast<float>(x[i] * gain);
        meter.add(x.data(), y.data(), static_cast<std::size_t>(n) * ch);
        if (*nb < kBlock) break;
    }
    m.snr = meter.snr_db();
    return m;
}

std::string decibels(double ratio) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", 20 * std::log10(ratio));
    return text;
}

}  // namespace

lk::Result<ProtectOutcome> protect_sound(const JobSettings& settings, const std::filesystem::path& input,
                                         Container container, OutputStage& stage, Progress& progress) {
    progress.report(1, "Reading the sound");
    auto streams = probe_media(input, container);
    if (!streams) return lk::err(streams.error());
    if (!streams->has_audio) return lk::err("The sound file holds no sound.");
    auto source = SoundInput::open(input, container, *streams);
    if (!source) return lk::err(source.error());
    ProtectOutcome outcome;
    const SoundTarget target = target_for(settings.format, container, *source, *streams);
    if (target.lossy_name) outcome.warnings.push_back(lossy_warning(target.lossy_name));
    if (target.codec[1] == "flac" && source->channels > 8)
        return lk::err("FLAC holds at most 8 channels; this sound has " + std::to_string(source->channels) + ".");
    const nlohmann::json source_tags = tags_of(*streams);
    for (auto& [key, value] : source_tags.items())
        if (is_location_tag(key)) {
            outcome.warnings.push_back(kLocationWarning);
            break;
        }

    // A sound that goes beyond full scale is turned down as a whole for a
    // format that cannot hold it, so that nothing is cut off.
    double gain = 1;
    if (!target.headroom && source->may_pass_full_scale) {
        progress.report(3, "Measuring the sound's level");
        auto peak = peak_of(input, container, *streams);
        if (!peak) return lk::err(peak.error());
        if (*peak > HeadroomLimiter::kCeiling) {
            gain = HeadroomLimiter::kCeiling / *peak;
            outcome.warnings.push_back("The sound went above full scale; the protected copy is " + decibels(1 / gain) +
                                       " dB quieter so that " + target.name + " holds it without clipping.");
        }
    }

    outcome.output = "protected." + target.extension;
    const std::filesystem::path output = stage.stage(outcome.output);
    SoundOutput spec;
    spec.path = output;
    spec.format = target.format;
    spec.rate = source->rate;
    spec.channels = source->channels;
    spec.source = input;
    spec.source_container = container;
    spec.args = target.codec;
    if (target.container == Container::Wav) spec.args.insert(spec.args.end(), {"-rf64", "auto"});
    // the source's tags, less where it was made; its cover where the kind holds one
    spec.args.insert(spec.args.end(), {"-map_metadata", "1"});
    if (const StreamInfo* s = streams->sound())
        spec.args.insert(spec.args.end(), {"-map_metadata:s:a:0", "1:s:" + std::to_string(s->index)});
    for (auto& [key, value] : source_tags.items())
        if (is_location_tag(key)) spec.args.insert(spec.args.end(), {"-metadata", key + "="});
    if (target.container == Container::IsoMedia) spec.args.insert(spec.args.end(), {"-movflags", "+use_metadata_tags"});
    int covers = 0;
    for (const StreamInfo& s : streams->streams) {
        if (!s.cover) continue;
        if (!target.holds_cover) {
            outcome.warnings.push_back(std::string("The cover picture was left out: ") + target.name + " cannot hold it.");
            break;
        }
        std::string n = std::to_string(covers++);
        spec.args.insert(spec.args.end(), {"-map", "1:" + std::to_string(s.index), "-map_metadata:s:v:" + n,
                                           "1:s:" + std::to_string(s.index), "-c:v:" + n, "copy",
                                           "-disposition:v:" + n, "attached_pic"});
    }
    auto sink = SampleWriter::open(spec);
    if (!sink) return lk::err(sink.error());

    HarmonyCloak cloak(source->channels, source->rate, settings.eps(Method::Harmony), settings.target);
    ProgressSpan span(progress, 5, 85, "Adding the protection");
    std::vector<float> block(static_cast<std::size_t>(kBlock) * source->channels), out;
    long long done = 0, written = 0;
    auto put = [&]() -> lk::Status {
        long long frames = static_cast<long long>(out.size() / source->channels);
        if (auto s = (*sink)->write(out.data(), frames); !s) return lk::err("The protected sound could not be written: " + s.error());
        written += frames;
        out.clear();
        return lk::success();
    };
    for (;;) {
        auto n = source->read(block.data(), kBlock);
        if (!n) return lk::err(n.error());
        if (*n == 0) break;
        if (gain != 1)
            for (std::size_t i = 0; i < static_cast<std::size_t>(*n) * source->channels; ++i)
                block[i] = static_cast<float>(block[i] * gain);
        cloak.push(block.data(), static_cast<std::size_t>(*n), out);
        if (auto s = put(); !s) return lk::err(s.error());
        done += *n;
        if (source->frames > 0) span.at(static_cast<double>(done) / source->frames);
    }
    if (auto s = source->finish(); !s) return lk::err(s.error());
    cloak.finish(out);
    if (auto s = put(); !s) return lk::err(s.error());
    if (auto s = (*sink)->finish(); !s) return lk::err("The protected sound could not be written: " + s.error());
    if (done == 0) return lk::err("The sound file holds no sound.");

    progress.report(88, "Checking the result");
    auto measured = measure(input, container, *streams, gain, output, target.container);
    if (!measured) return lk::err("The protected sound could not be read back: " + measured.error());
    if (!target.lossy_name && measured->frames != written)
        return lk::err("The protected sound came out with the wrong length.");
    outcome.metrics = {{kSnrName, metric_value(measured->snr, 2)}};
    auto written_streams = probe_media(output, target.container);
    if (!written_streams) return lk::err("The protected sound could not be read back: " + written_streams.error());
    if (std::string missing = missing_tags_warning(source_tags, tags_of(*written_streams)); !missing.empty())
        outcome.warnings.push_back(missing);
    return outcome;
}

}  // namespace lke
