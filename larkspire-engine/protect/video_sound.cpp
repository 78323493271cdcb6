#include "protect/video_sound.h"

#include <algorithm>

#include "media/sound_reading.h"
#include "media/sound_stream.h"
#include "methods/harmony.h"
#include "platform/system_error.h"
#include "protect/metrics.h"

namespace lke {

namespace {

constexpr long long kSoundBlock = 1 << 15;

std::string track_name(const StreamInfo& s, int ordinal) {
    auto it = s.tags.find("title");
    if (it != s.tags.end() && it->is_string() && !it->get<std::string>().empty())
        return "\"" + it->get<std::string>() + "\"";
    return "track " + std::to_string(ordinal + 1);
}

// Protects one track into fd (raw floats, which the encoder reads as they
// come); answers the fault the track has at its very end, if any.
lk::Result<std::optional<std::string>> cloak_track(const std::filesystem::path& input, Container container,
                                                   const SoundTrack& t, const JobSettings& settings, int fd) {
    auto reader = SoundReading::open(input, container, {t.rate, t.channels}, t.seconds, t.track);
    if (!reader) return lk::err(reader.error());
    HarmonyCloak cloak(t.channels, t.rate, settings.eps(Method::Harmony), settings.target);
    std::vector<float> block(static_cast<std::size_t>(kSoundBlock) * t.channels), out;
    auto flush = [&]() -> lk::Status {
        if (!lk::write_all(fd, out.data(), out.size() * sizeof(float)))
            return lk::err("The protected sound could not be handed to the encoder: " + lk::last_os_error_text());
        out.clear();
        return lk::success();
    };
    for (;;) {
        auto n = reader->read(block.data(), kSoundBlock);
        if (!n) return lk::err(n.error());
        if (*n == 0) break;
        cloak.push(block.data(), static_cast<std::size_t>(*n), out);
        if (auto s = flush(); !s) return lk::err(s.error());
    }
    // judged while the encoder still waits for the track's end, so a refused track ends it before it finishes
    auto whole = reader->finish();
    if (!whole) return lk::err(whole.error());
    cloak.finish(out);
    if (auto s = flush(); !s) return lk::err(s.error());
    return *whole;
}

}  // namespace

std::vector<SoundTrack> protectable_tracks(const VideoInfo& info, std::vector<std::string>& left_out) {
    std::vector<SoundTrack> tracks;
    int ordinal = 0;
    for (const StreamInfo& s : info.streams) {
        if (s.type != "audio") continue;
        if (s.rate > 0 && s.channels > 0)
            tracks.push_back({ordinal, s.rate, s.channels, s.seconds > 0 ? s.seconds : info.seconds, track_name(s, ordinal)});
        else left_out.push_back(track_name(s, ordinal));
        ++ordinal;
    }
    return tracks;
}

lk::Result<std::unique_ptr<VideoSound>> VideoSound::prepare(std::vector<SoundTrack> tracks) {
    std::unique_ptr<VideoSound> v(new VideoSound());
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        auto p = lk::make_pipe();
        if (!p) return lk::err("could not make a pipe: " + p.error());
        lk::enlarge_pipe(p->second.get());
        v->pipes_.push_back(std::move(*p));
    }
    v->tracks_ = std::move(tracks);
    return v;
}

VideoSound::~VideoSound() { join(); }

std::vector<VideoOutput::RawSound> VideoSound::encoder_inputs() const {
    std::vector<VideoOutput::RawSound> inputs;
    for (std::size_t i = 0; i < tracks_.size(); ++i)
        inputs.push_back({pipes_[i].first.get(), tracks_[i].rate, tracks_[i].channels});
    return inputs;
}

void VideoSound::start(const std::filesystem::path& input, Container container, const JobSettings& settings,
                       std::function<void(const std::string&)> on_failure) {
    for (std::size_t i = 0; i < tracks_.size(); ++i) {
        // the encoder holds its end now: ours would keep the pipe open
        pipes_[i].first.reset();
        threads_.emplace_back([=, this, &settings, fd = std::move(pipes_[i].second), t = tracks_[i]]() mutable {
            auto fault = cloak_track(input, container, t, settings, fd.get());
            if (!fault) return on_failure(fault.error());
            if (!*fault) return;
            std::lock_guard lock(mutex_);
            warnings_.push_back("The video's sound (" + t.name + ") has a small fault at its end (" + **fault +
                                "); all of it came through.");
        });
    }
}

void VideoSound::join() {
    for (std::thread& t : threads_)
        if (t.joinable()) t.join();
}

std::vector<std::string> VideoSound::warnings() {
    std::lock_guard lock(mutex_);
    return warnings_;
}

bool VideoSound::running() const {
    return std::any_of(threads_.begin(), threads_.end(), [](const std::thread& t) { return t.joinable(); });
}

lk::Result<std::optional<double>> measure_sound(const std::filesystem::path& input, Container container,
                                                const std::vector<SoundTrack>& tracks,
                                                const std::filesystem::path& output, Container out_container) {
    SnrMeter meter;
    // the written file holds every sound track at the source's place
    for (const SoundTrack& t : tracks) {
        // the source was judged while it was protected: only the written track's faults count here
        auto sa = SoundStream::open(input, container, {t.rate, t.channels}, t.track);
        if (!sa) return lk::err(sa.error());
        auto sb = SoundStream::open(output, out_container, {t.rate, t.channels}, t.track);
        if (!sb) return lk::err(sb.error());
        std::vector<float> xa(static_cast<std::size_t>(kSoundBlock) * t.channels), xb(xa.size());
        bool a_ended = false;
        for (;;) {
            auto na = sa->read(xa.data(), kSoundBlock);
            if (!na) return lk::err(na.error());
            a_ended = *na < kSoundBlock;
            auto nb = sb->read(xb.data(), kSoundBlock);
            if (!nb) return lk::err(nb.error());
            long long n = std::min(*na, *nb);
            meter.add(xa.data(), xb.data(), static_cast<std::size_t>(n) * t.channels);
            if (n < kSoundBlock) break;
        }
        if (!a_ended) sa->stop();
        (void)sa->finish();
        auto fault = sb->finish();
        if (!fault) return lk::err(fault.error());
        if (!fault->empty()) return lk::err(*fault);
    }
    return meter.snr_db();
}

}  // namespace lke
