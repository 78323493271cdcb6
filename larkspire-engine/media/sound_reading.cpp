/*
 * Reads a sound through SoundStream while counting the frames that come out, then weighs that
 * count against the length the header declared and against the decoder's own complaint. The calls
 * go open, read until it gives 0, then finish. finish judges the running total, so calling it
 * before the end would make a whole file look cut short.
 */
#include "media/sound_reading.h"

#include <cstdio>

namespace lke {

namespace {

std::string seconds_text(long long frames, int rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(frames) / rate);
    return text;
}

}  // namespace

lk::Result<SoundReading> SoundReading::open(const std::filesystem::path& path, Container container, SoundShape shape,
                                            double seconds, int track) {
    SoundReading r;
    r.declared_ = declared_length(path, container, shape.rate, seconds);
    if (r.declared_.impossible) return lk::err(kImpossibleLength);
    auto stream = SoundStream::open(path, container, shape, track);
    if (!stream) return lk::err(stream.error());
    r.stream_ = std::move(*stream);
    r.rate_ = shape.rate;
    return r;
}

lk::Result<long long> SoundReading::read(float* data, long long count) {
    auto n = stream_->read(data, count);
    if (n) frames_ += *n;
    return n;
}

lk::Result<std::optional<std::string>> SoundReading::finish() {
    auto fault = stream_->finish();
    if (!fault) return lk::err(fault.error());
    auto refused = [](const std::string& why) { return lk::err("The sound is damaged or incomplete (" + why + ")."); };
    if (frames_ == 0) return lk::err("The sound file holds no sound.");
    if (declared_.end_missing) return refused("its end is missing");
    // Slack is the tolerance: with 1000 frames declared and a slack of 100, 900 decoded frames
    // count as whole and 899 do not. Without a declared length this stays false, so a fault then
    // refuses the sound.
    const bool whole = declared_.frames && frames_ >= *declared_.frames - declared_.slack;
    if (declared_.frames && !whole) {
        const std::string read = seconds_text(frames_, rate_) + " s of " + seconds_text(*declared_.frames, rate_) + " s";
        return refused(fault->empty() ? "it ends after " + read : *fault + "; " + read + " could be read");
    }
    if (fault->empty()) return std::optional<std::string>();
    if (!whole) return refused(*fault);
    return std::optional<std::string>(*fault);
}

}  // namespace lke
