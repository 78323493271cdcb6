#pragma once
// A video's sound under HarmonyCloak-style: every sound track is protected
// like the first, each read from the source (by the one sound reader, and
// judged whole like a sound file) and handed to the encoder as raw floats
// through a pipe of its own, while the frames are being protected.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "media/media_kind.h"
#include "media/video_probe.h"
#include "media/video_tools.h"
#include "platform/result.h"
#include "protocol/job_settings.h"
#include "platform/fd_io.h"

namespace lke {

struct SoundTrack {
    int track = 0;  // among the sound streams
    int rate = 0, channels = 0;
    double seconds = 0;  // how long the container says the track lasts
    double start = 0;    // when it starts, in seconds from the file's start
    std::string name;    // for messages: its title, or "track 2"
};

// The sound tracks that can be protected (a known rate and channel count);
// the names of those that cannot go into left_out.
std::vector<SoundTrack> protectable_tracks(const VideoInfo& info, std::vector<std::string>& left_out);

class VideoSound {
public:
    // Makes a pipe for each track; the encoder's ends are in encoder_inputs().
    static lk::Result<std::unique_ptr<VideoSound>> prepare(std::vector<SoundTrack> tracks);
    ~VideoSound();

    std::vector<VideoOutput::RawSound> encoder_inputs() const;
    // Once the encoder holds its ends: protects every track on a thread of its
    // own. on_failure (called from that thread) should end the encoder: a
    // track cut short or damaged is refused with the sound's damage text.
    void start(const std::filesystem::path& input, Container container, const JobSettings& settings,
               std::function<void(const std::string&)> on_failure);
    // Waits for every track's thread; the encoder must be finishing or ended.
    void join();
    bool running() const;
    // After join(): the tracks' small faults at their very ends, one warning each.
    std::vector<std::string> warnings();

private:
    VideoSound() = default;
    std::vector<SoundTrack> tracks_;
    std::vector<std::pair<lk::UniqueFd, lk::UniqueFd>> pipes_;  // read end (the encoder's), write end (ours)
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::vector<std::string> warnings_;
};

// The sound's figure: every protected track of the written file against the
// source's, as one SNR. Each sample is set against the one played at the same
// moment of the picture, so a track that came out moved counts as changed.
// source and written: what probe_media read of the two files.
lk::Result<std::optional<double>> measure_sound(const std::filesystem::path& input, Container container,
                                                const VideoInfo& source, const std::vector<SoundTrack>& tracks,
                                                const std::filesystem::path& output, Container out_container,
                                                const VideoInfo& written);

}  // namespace lke
