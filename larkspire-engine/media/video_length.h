#pragma once
// Whether a video came through whole. ffmpeg decodes past damage and a
// cut-off end without failing, and only complains: a complaint is harmless
// only when every frame the video declares came out before it (stray bytes
// after the last frame, a file cut after it), and then stays a warning.

#include <filesystem>
#include <optional>
#include <string>

#include "media/media_kind.h"
#include "media/video_probe.h"
#include "platform/result.h"

namespace lke {

// The frames the video declares: its container's count, else its stream's
// duration at its rate; 0 when it declares neither.
long long declared_frames(const VideoInfo& info);

// After the source was read to its end: frames, how many came out; fault,
// what the decoder complained of ("" for none). Refuses a video cut short or
// damaged ("The video is damaged or incomplete (…)."); answers a warning for a
// complaint that came only after the last declared frame.
lk::Result<std::optional<std::string>> judge_video(const std::filesystem::path& path, Container container,
                                                   const VideoInfo& info, long long frames, const std::string& fault);

}  // namespace lke
