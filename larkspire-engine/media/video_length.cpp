/*
 * Decides whether a decoder complaint about a video means lost pictures or only stray data behind
 * the last one. The cheap checks come first: no complaint passes, and too few frames refuses. Only
 * when the count is complete is the file decoded a second time, to learn how many frames came out
 * before the trouble began.
 */
#include "media/video_length.h"

#include <cmath>
#include <vector>

#include "util/child_process.h"

namespace lke {

namespace {

// How many frames of the video come out before the decoder's first complaint
// of a bad packet or a damaged frame: decoded again, on one thread (so frames
// come out in a fixed order), by an ffmpeg that stops at its first such error.
lk::Result<long long> frames_before_first_fault(const std::filesystem::path& path, Container container,
                                                int video_stream) {
    // wrapped_avframe passes decoded frames on without encoding them, and framecrc prints one line
    // for each. The exit status is not consulted, because stopping at an error is the expected
    // outcome here.
    auto run = lk::run_capture(lk::Command::from_argv({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-xerror", "-threads", "1",
                            "-protocol_whitelist", "file", "-f", demuxer_for(container), "-i", file_url(path), "-map",
                            "0:v:" + std::to_string(video_stream), "-c:v", "wrapped_avframe", "-f", "framecrc",
                            "pipe:1"}));
    if (!run) return lk::err("The video tools could not be started (ffmpeg: " + run.error() + ").");
    long long frames = 0;
    for (std::size_t at = 0; at < run->out.size();) {
        std::size_t end = run->out.find('\n', at);
        if (end == std::string::npos) end = run->out.size();
        // Lines starting with # are framecrc's header, not frames.
        if (end > at && run->out[at] != '#') ++frames;
        at = end + 1;
    }
    return frames;
}

}  // namespace

long long declared_frames(const VideoInfo& info) {
    if (info.frame_count > 0) return info.frame_count;
    double seconds = info.seconds;
    // The stream's own duration replaces the container's, which may be stretched by a longer sound
    // track. Ten seconds at 30000/1001 give 299.7, rounded to 300.
    for (const StreamInfo& s : info.streams)
        if (s.index == info.video_index && s.seconds > 0) seconds = s.seconds;
    if (seconds <= 0 || info.fps <= 0) return 0;
    return std::llround(seconds * info.fps);
}

lk::Result<std::optional<std::string>> judge_video(const std::filesystem::path& path, Container container,
                                                   const VideoInfo& info, long long frames, const std::string& fault) {
    if (fault.empty()) return std::optional<std::string>();
    auto refused = [](const std::string& why) { return lk::err("The video is damaged or incomplete (" + why + ")."); };
    const long long declared = declared_frames(info);
    if (frames < declared)
        return refused(fault + "; " + std::to_string(frames) + " of " + std::to_string(declared) +
                       " frames could be read");
    // With no declared length, nothing can show that the complaint came after the last frame.
    if (declared == 0) return refused(fault);
    auto before = frames_before_first_fault(path, container, info.video_stream);
    if (!before) return lk::err(before.error());
    // A full count does not prove whole pictures: if 300 of 300 came out but the first fault
    // struck after 250, the later ones may be damaged.
    if (*before < declared) return refused(fault);
    return std::optional<std::string>("The video has a small fault at its end (" + fault +
                                      "); all of its frames came through.");
}

}  // namespace lke
