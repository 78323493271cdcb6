/*
 * Chooses the container, ffmpeg encoder arguments and message names for the protected sound. The
 * choice goes by output format first, then by the input's container, then by the source's codec,
 * with small helpers supplying the arguments. The finished arguments are then searched to see
 * whether a lossless target stores 24 bits, and if so any finer source samples are named as
 * rounded. No state is kept between calls.
 */
#include "protect/sound_target.h"

#include <algorithm>

#include "media/video_streams.h"

namespace lke {

namespace {

// Matched by prefix, so width and byte order do not matter: pcm_s16le and pcm_s24be both count,
// while pcm_mulaw matches neither prefix.
bool is_integer_pcm(const std::string& codec) {
    return codec == "alac" || codec == "flac" || codec.rfind("pcm_s", 0) == 0 || codec.rfind("pcm_u", 0) == 0;
}

bool is_float_pcm(const std::string& codec) { return codec.rfind("pcm_f", 0) == 0; }

bool is_lossless_codec(const std::string& codec) {
    return is_integer_pcm(codec) || is_float_pcm(codec) || codec == "wavpack" || codec == "tta" ||
           codec == "truehd" || codec == "mlp";
}

// FLAC and ALAC keep 16 bits for sources of 16 bits or fewer, else 24.
std::vector<std::string> integer_codec(const char* codec, bool narrow, bool planar) {
    // ffmpeg has no 24-bit sample format, so 24-bit sound travels in s32 and the raw-sample option
    // says how many of those bits count.
    std::string fmt = std::string(narrow ? "s16" : "s32") + (planar ? "p" : "");
    std::vector<std::string> args = {"-c:a:0", codec, "-sample_fmt:a:0", fmt};
    if (!narrow) args.insert(args.end(), {"-bits_per_raw_sample:a:0", "24"});
    return args;
}

// WAV keeps the source's own kind of sample; 24 bits hold any other kind without loss.
std::vector<std::string> wav_codec(const std::string& codec) {
    // Names must match exactly: big-endian pcm_s16be is not listed, so it is written as pcm_s24le.
    for (const char* kept : {"pcm_u8", "pcm_s16le", "pcm_s24le", "pcm_s32le", "pcm_f32le", "pcm_f64le", "pcm_mulaw",
                             "pcm_alaw", "adpcm_ima_wav", "adpcm_ms"})
        if (codec == kept) return {"-c:a:0", codec};
    return {"-c:a:0", "pcm_s24le"};
}

std::vector<std::string> aac_codec(int channels) {
    return {"-c:a:0", "aac", "-b:a:0", std::to_string(kAacBitsPerChannel * channels)};
}
std::vector<std::string> opus_codec(int channels) { return {"-c:a:0", "libopus", "-b:a:0", std::to_string(64000 * channels)}; }
std::vector<std::string> vorbis_codec() { return {"-c:a:0", "libvorbis", "-q:a:0", "8"}; }

constexpr long long kAacFrame = 1024, kOpusFrame = 960, kVorbisFrame = 2048;

// The source's samples when they are finer than 24 bits, by name; null when not.
const char* wide_samples(const SoundSource& source) {
    const std::string& c = source.codec;
    if (c.rfind("pcm_f32", 0) == 0) return "32-bit floating-point";
    if (c.rfind("pcm_f64", 0) == 0) return "64-bit floating-point";
    // The float names are tested first, or a pcm_f32le source with 32 bits would be called plain
    // 32-bit here. The bits test catches codecs such as flac, whose name does not tell the width.
    if (c.rfind("pcm_s32", 0) == 0 || c.rfind("pcm_u32", 0) == 0 || source.bits == 32) return "32-bit";
    if (c.rfind("pcm_s64", 0) == 0 || source.bits == 64) return "64-bit";
    return nullptr;
}

// FLAC and ALAC of more than 16 bits, and WAV for a kind it does not keep, are written with 24.
bool keeps_24_bits(const std::vector<std::string>& codec) {
    // The "24" is the value integer_codec() gives for wide sources, so a change to that argument
    // must be matched here.
    return std::find(codec.begin(), codec.end(), "24") != codec.end() ||
           std::find(codec.begin(), codec.end(), "pcm_s24le") != codec.end();
}

SoundTarget target_for(OutputFormat format, Container input, const SoundSource& source) {
    // An unknown depth (0) counts as wide and gets 24 bits, so nothing is cut to 16 on a guess.
    const bool narrow = source.bits > 0 && source.bits <= 16;
    const SoundTarget flac = {"flac", Container::Flac, nullptr, "flac", integer_codec("flac", narrow, false),
                              false, true, "FLAC"};
    if (format == OutputFormat::Lossless) return flac;
    switch (input) {
        case Container::Wav:
            return {"wav", Container::Wav, nullptr, "wav", wav_codec(source.codec), is_float_pcm(source.codec), false,
                    "WAV"};
        case Container::Flac: return flac;
        case Container::Mp3:
            return {"mp3", Container::Mp3, "MP3", "mp3", {"-c:a:0", "libmp3lame", "-q:a:0", "1"}, false, true, "MP3",
                    source.rate < 32000 ? 576 : 1152};
        case Container::Ogg:
            if (source.codec == "opus")
                return {"ogg", Container::Ogg, "Ogg", "ogg", opus_codec(source.channels), false, false, "Ogg", kOpusFrame};
            // Whatever else the Ogg held, FLAC included, is written as Vorbis.
            return {"ogg", Container::Ogg, "Ogg", "ogg", vorbis_codec(), false, false, "Ogg", kVorbisFrame};
        case Container::IsoMedia:
            if (source.codec == "alac")
                return {"m4a", Container::IsoMedia, nullptr, "ipod", integer_codec("alac", narrow, true), false, true,
                        "M4A (ALAC)"};
            return {"m4a", Container::IsoMedia, "M4A (AAC)", "ipod", aac_codec(source.channels), false, true,
                    "M4A (AAC)", kAacFrame};
        default:
            if (is_lossless_codec(source.codec))
                return {"mka", Container::Matroska, nullptr, "matroska", integer_codec("flac", narrow, false), false,
                        true, "MKA (FLAC)"};
            // Opus and Vorbis stay what they are: Matroska marks their delay, so they start on time
            if (source.codec == "opus")
                return {"mka", Container::Matroska, "MKA (Opus)", "matroska", opus_codec(source.channels), false, true,
                        "MKA (Opus)", kOpusFrame};
            if (source.codec == "vorbis")
                return {"mka", Container::Matroska, "MKA (Vorbis)", "matroska", vorbis_codec(), false, true,
                        "MKA (Vorbis)", kVorbisFrame};
            // The second kAacFrame is unmarked_delay, which no other target sets: 1024 frames,
            // about 21 ms at 48000 Hz.
            return {"mka", Container::Matroska, "MKA (AAC)", "matroska", aac_codec(source.channels), false, true,
                    "MKA (AAC)", kAacFrame, kAacFrame};
    }
}

}  // namespace

bool SoundSource::may_pass_full_scale() const { return !is_integer_pcm(codec); }

SoundTarget sound_target(OutputFormat format, Container input, const SoundSource& source) {
    SoundTarget target = target_for(format, input, source);
    // A pcm_f32le source sent to FLAC gets "32-bit floating-point" here; kept as it is in WAV, it
    // has no 24-bit argument and the field stays null.
    if (!target.lossy_name && keeps_24_bits(target.codec)) target.rounded_from = wide_samples(source);
    return target;
}

}  // namespace lke
