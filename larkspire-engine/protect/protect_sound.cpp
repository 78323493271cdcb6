#include <algorithm>
#include <vector>

#include <sndfile.h>

#include "media/sound_files.h"
#include "methods/harmony.h"
#include "protect/metrics.h"
#include "protect/protect.h"

namespace lke {

namespace {

constexpr long long kBlock = 1 << 16;  // sample frames per read

struct SoundTarget {
    int format;
    std::string extension;
    const char* lossy_name;  // null when lossless
};

SoundTarget target_for(OutputFormat format, Container input, int source_format) {
    if (format == OutputFormat::Lossless) return {flac_format_for(source_format), "flac", nullptr};
    switch (input) {
        case Container::Wav: return {source_format, "wav", nullptr};
        case Container::Flac: return {source_format, "flac", nullptr};
        case Container::Mp3: return {SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, "mp3", "MP3"};
        default: return {source_format, "ogg", "Ogg"};
    }
}

// Reads both files side by side and measures the difference.
lk::Result<std::optional<double>> measure(const std::filesystem::path& original, const std::filesystem::path& changed,
                                          long long& changed_frames) {
    auto a = SoundFile::open_read(original);
    if (!a) return lk::err(a.error());
    auto b = SoundFile::open_read(changed);
    if (!b) return lk::err(b.error());
    if (a->info().channels != b->info().channels) return lk::err("the channels differ");
    const int ch = a->info().channels;
    std::vector<float> x(static_cast<std::size_t>(kBlock) * ch), y(x.size());
    SnrMeter meter;
    changed_frames = 0;
    for (;;) {
        auto na = a->read(x.data(), kBlock);
        if (!na) return lk::err(na.error());
        auto nb = b->read(y.data(), kBlock);
        if (!nb) return lk::err(nb.error());
        changed_frames += *nb;
        long long n = std::min(*na, *nb);
        meter.add(x.data(), y.data(), static_cast<std::size_t>(n) * ch);
        if (*na < kBlock || *nb < kBlock) {
            // count what is left of the written file
            while (*nb == kBlock) {
                nb = b->read(y.data(), kBlock);
                if (!nb) return lk::err(nb.error());
                changed_frames += *nb;
            }
            break;
        }
    }
    return meter.snr_db();
}

}  // namespace

lk::Result<ProtectOutcome> protect_sound(const JobSettings& settings, const std::filesystem::path& input,
                                         Container container, OutputStage& stage, Progress& progress) {
    progress.report(1, "Reading the sound");
    auto source = SoundFile::open_read(input);
    if (!source) return lk::err(source.error());
    const SoundInfo info = source->info();
    ProtectOutcome outcome;
    SoundTarget target = target_for(settings.format, container, info.format);
    if (target.lossy_name) outcome.warnings.push_back(lossy_warning(target.lossy_name));
    if (settings.format == OutputFormat::Lossless && info.channels > 8)
        return lk::err("FLAC holds at most 8 channels; this sound has " + std::to_string(info.channels) + ".");
    outcome.output = "protected." + target.extension;
    std::filesystem::path output = stage.stage(outcome.output);
    auto sink = SoundFile::create(output, target.format, info.rate, info.channels);
    if (!sink) return lk::err("The protected sound could not be written: " + sink.error());

    HarmonyCloak cloak(info.channels, info.rate, settings.eps(Method::Harmony), settings.target);
    ProgressSpan span(progress, 5, 85, "Adding the protection");
    std::vector<float> block(static_cast<std::size_t>(kBlock) * info.channels), out;
    long long done = 0, written = 0;
    for (;;) {
        auto n = source->read(block.data(), kBlock);
        if (!n) return lk::err(n.error());
        if (*n == 0) break;
        out.clear();
        cloak.push(block.data(), static_cast<std::size_t>(*n), out);
        if (auto s = sink->write(out.data(), static_cast<long long>(out.size() / info.channels)); !s)
            return lk::err("The protected sound could not be written: " + s.error());
        written += static_cast<long long>(out.size() / info.channels);
        done += *n;
        if (info.frames > 0) span.at(static_cast<double>(done) / info.frames);
    }
    out.clear();
    cloak.finish(out);
    if (auto s = sink->write(out.data(), static_cast<long long>(out.size() / info.channels)); !s)
        return lk::err("The protected sound could not be written: " + s.error());
    written += static_cast<long long>(out.size() / info.channels);
    if (auto s = sink->close(); !s) return lk::err("The protected sound could not be written: " + s.error());
    if (done == 0) return lk::err("The sound file holds no sound.");

    progress.report(88, "Checking the result");
    long long read_back = 0;
    auto snr = measure(input, output, read_back);
    if (!snr) return lk::err("The protected sound could not be read back: " + snr.error());
    if (!target.lossy_name && read_back != written)
        return lk::err("The protected sound came out with the wrong length.");
    outcome.metrics = {{kSnrName, metric_value(*snr, 2)}};
    return outcome;
}

}  // namespace lke
