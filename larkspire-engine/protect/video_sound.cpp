#include "protect/video_sound.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <thread>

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

// How finely the containers place a track: Matroska counts milliseconds, and so
// does the start of an MP4 track that begins after the file's.
constexpr double kClockTick = 0.001;
// How much of the two tracks is compared to place them within that step.
constexpr double kPlacingSeconds = 4;

double picture_start(const VideoInfo& info) {
    for (const StreamInfo& s : info.streams)
        if (s.index == info.video_index) return s.start;
    return 0;
}

// When a file's sound track (among its sound streams) starts.
double sound_start(const VideoInfo& info, int track) {
    for (const StreamInfo& s : info.streams)
        if (s.type == "audio" && track-- == 0) return s.start;
    return 0;
}

// A track read where it stands: so many frames of silence before its first sample.
struct PlacedSound {
    SoundStream& stream;
    long long silence;
    int channels;

    lk::Result<long long> read(float* data, long long frames) {
        const long long quiet = std::min(silence, frames);
        std::fill(data, data + quiet * channels, 0.0f);
        silence -= quiet;
        if (quiet == frames) return frames;
        auto n = stream.read(data + quiet * channels, frames - quiet);
        if (!n) return lk::err(n.error());
        return quiet + *n;
    }
};

// Frames [first, first + count) of a track (fewer where it ends sooner).
lk::Result<std::vector<float>> track_span(const std::filesystem::path& path, Container container,
                                          const SoundTrack& t, long long first, long long count) {
    auto stream = SoundStream::open(path, container, {t.rate, t.channels}, t.track);
    if (!stream) return lk::err(stream.error());
    std::vector<float> span(static_cast<std::size_t>(count) * t.channels);
    long long got = 0;
    for (long long at = 0; at < first + count;) {
        // what comes before the span is read over the span's own room
        const long long want = at < first ? std::min(first - at, count) : first + count - at;
        auto n = stream->read(span.data() + (at < first ? 0 : at - first) * t.channels, want);
        if (!n) return lk::err(n.error());
        if (at >= first) got += *n;
        at += *n;
        if (*n < want) break;
    }
    stream->stop();
    (void)stream->finish();
    span.resize(static_cast<std::size_t>(got) * t.channels);
    return span;
}

// How many frames later than the source's the written track stands against the
// picture: where the two files' clocks put them (nominal), to the frame where the
// samples agree best within a step of those clocks. A track that came out moved
// stands apart by far more than a step, and is measured where it stands.
lk::Result<long long> written_lag(const std::filesystem::path& input, Container container,
                                  const std::filesystem::path& output, Container out_container, const SoundTrack& t,
                                  long long nominal) {
    const long long reach = static_cast<long long>(std::ceil(kClockTick * t.rate)) + 1;
    const long long window = static_cast<long long>(kPlacingSeconds * t.rate);
    // source frames from `from` on, against written ones `lag` frames before them
    const long long from = std::max(0LL, nominal + reach), written_from = from - nominal - reach;
    // the two decoders run side by side: most of their time is starting up
    lk::Result<std::vector<float>> a = lk::err(std::string());
    std::exception_ptr source_failed;
    std::jthread source([&] {
        try {
            a = track_span(input, container, t, from, window);
        } catch (...) {
            source_failed = std::current_exception();
        }
    });
    auto b = track_span(output, out_container, t, written_from, window + 2 * reach);
    source.join();
    if (source_failed) std::rethrow_exception(source_failed);
    if (!a) return lk::err(a.error());
    if (!b) return lk::err(b.error());
    const long long ch = t.channels;
    const long long a_frames = static_cast<long long>(a->size()) / ch, b_frames = static_cast<long long>(b->size()) / ch;
    // the frames every lag has on both sides
    const long long frames = std::min(a_frames, b_frames - 2 * reach);
    long long best = nominal;
    double least = -1;
    // nearest the nominal first, so silence keeps it
    for (long long k = 0; k <= 2 * reach && frames > 0; ++k) {
        const long long lag = nominal + (k % 2 ? (k + 1) / 2 : -k / 2);
        const float* pa = a->data();
        const float* pb = b->data() + (nominal + reach - lag) * ch;
        double noise = 0;
        for (long long i = 0; i < frames * ch; ++i) noise += (double(pa[i]) - pb[i]) * (double(pa[i]) - pb[i]);
        if (least < 0 || noise < least) least = noise, best = lag;
    }
    return best;
}

}  // namespace

std::vector<SoundTrack> protectable_tracks(const VideoInfo& info, std::vector<std::string>& left_out) {
    std::vector<SoundTrack> tracks;
    int ordinal = 0;
    for (const StreamInfo& s : info.streams) {
        if (s.type != "audio") continue;
        if (s.rate > 0 && s.channels > 0)
            tracks.push_back({ordinal, s.rate, s.channels, s.seconds > 0 ? s.seconds : info.seconds,
                              std::max(0.0, s.start - info.start), track_name(s, ordinal)});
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
        inputs.push_back({pipes_[i].first.get(), tracks_[i].rate, tracks_[i].channels, tracks_[i].start});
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
                                                const VideoInfo& source, const std::vector<SoundTrack>& tracks,
                                                const std::filesystem::path& output, Container out_container,
                                                const VideoInfo& written) {
    SnrMeter meter;
    // the written file holds every sound track at the source's place
    for (const SoundTrack& t : tracks) {
        // how much later than in the source the track starts after the picture's start
        const double later = (sound_start(written, t.track) - picture_start(written)) -
                             (sound_start(source, t.track) - picture_start(source));
        auto lag = written_lag(input, container, output, out_container, t, std::llround(later * t.rate));
        if (!lag) return lk::err(lag.error());
        const long long shift = *lag;
        // the source was judged while it was protected: only the written track's faults count here
        auto sa = SoundStream::open(input, container, {t.rate, t.channels}, t.track);
        if (!sa) return lk::err(sa.error());
        auto sb = SoundStream::open(output, out_container, {t.rate, t.channels}, t.track);
        if (!sb) return lk::err(sb.error());
        // the one that starts later is silent until it does
        PlacedSound a{*sa, std::max(0LL, -shift), t.channels}, b{*sb, std::max(0LL, shift), t.channels};
        std::vector<float> xa(static_cast<std::size_t>(kSoundBlock) * t.channels), xb(xa.size());
        bool a_ended = false;
        for (;;) {
            auto na = a.read(xa.data(), kSoundBlock);
            if (!na) return lk::err(na.error());
            a_ended = *na < kSoundBlock;
            auto nb = b.read(xb.data(), kSoundBlock);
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
