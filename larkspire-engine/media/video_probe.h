#pragma once
// What ffprobe tells about a video (or a sound-only MP4 or Matroska file):
// every stream, the tags, and how the picture is timed and coloured.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "media/media_kind.h"
#include "platform/result.h"

namespace lke {

// Larger frames are refused before any frame memory is taken.
inline constexpr double kMaxFramePixels = 100e6;

struct Rational {
    std::int64_t num = 0, den = 1;
    double value() const { return den ? static_cast<double>(num) / den : 0.0; }
    std::string text() const { return std::to_string(num) + "/" + std::to_string(den); }
};

struct StreamInfo {
    int index = 0;     // in the file
    std::string type;  // "video", "audio", "subtitle", "data", "attachment"
    std::string codec;
    bool cover = false;    // a video stream that is a still (cover art)
    bool is_default = false;
    int channels = 0, rate = 0, bits = 0;  // sound: channels, sample rate, bits per sample (0: not known)
    double seconds = 0;  // how long the stream says it lasts (0: it does not say)
    double start = 0;    // when it starts, on the file's clock (0: it does not say)
    nlohmann::json tags = nlohmann::json::object();
};

// What the colour values of the picture mean, in ffmpeg's words. A YUV
// source without tags is read as players read it: BT.709 when it is HD,
// else BT.601 (with the primaries of its line count); limited range. An RGB
// source has no matrix; the one given is what its YUV copy is made with.
struct VideoColour {
    bool rgb = false;                // stored as RGB: no matrix
    std::string matrix = "bt709";    // for the scaler: "bt709", "bt601", "bt2020", "smpte240m", "fcc"
    std::string space = "bt709";     // the tag: "bt709", "smpte170m", "bt470bg", "bt2020nc", ...
    bool full_range = false;         // YUV values use 0..255 rather than 16..235
    std::string primaries = "bt709", transfer = "bt709";
};

struct VideoInfo {
    bool has_video = false;
    int video_stream = 0;       // which video stream is the video, among the video streams (a cover may come first)
    int video_index = 0;        // the same stream's index in the file
    int width = 0, height = 0;  // as shown: after the stream's rotation
    double seconds = 0;
    double start = 0;           // when the earliest stream starts: what ffmpeg counts every time from
    double fps = 25;            // the average rate; only for estimates and hints
    Rational frame_rate{25, 1};  // the same, as a ratio
    Rational time_base{1, 1000};  // of the video stream: the frames' timestamps are counted in it
    Rational sample_aspect{1, 1};  // as shown
    long long frame_count = 0;   // as the container says; 0 when it does not
    std::string pix_fmt;
    int bit_depth = 8;
    VideoColour colour;
    std::string field_order;  // ffprobe's: "progressive", "tt", "bb", "tb", "bt", or empty when not known

    bool has_audio = false;
    int audio_rate = 0, audio_channels = 0, audio_bits = 0;
    std::string audio_codec;

    std::vector<StreamInfo> streams;
    nlohmann::json tags = nlohmann::json::object();  // the file's own
    int chapters = 0;

    long long frame_estimate() const;
    std::size_t frame_bytes() const { return static_cast<std::size_t>(width) * height * 3; }
    bool interlaced() const { return field_order == "tt" || field_order == "bb" || field_order == "tb" || field_order == "bt"; }
    // The first sound stream, or null.
    const StreamInfo* sound() const;
};

// Reads the streams; fails only when ffprobe cannot read the file at all, in
// the words of the kind the file's name gives (`named`: the name the user gave
// it, where `path` is another name of the same file).
lk::Result<VideoInfo> probe_media(const std::filesystem::path& path, Container container,
                                  const std::filesystem::path& named);
lk::Result<VideoInfo> probe_media(const std::filesystem::path& path, Container container);
// Whether the streams hold a video picture that can be protected.
lk::Status check_video(const VideoInfo& info);
// probe_media and check_video.
lk::Result<VideoInfo> probe_video(const std::filesystem::path& path, Container container);

// When each frame of the first video stream is shown, in nanoseconds, from
// the file's packets (nothing is decoded): for intra-only video such as FFV1.
lk::Result<std::vector<std::int64_t>> packet_times(const std::filesystem::path& path, Container container);

// The demuxer that reads this container, so ffmpeg never guesses from content.
const char* demuxer_for(Container container);
// ffmpeg reads only plain files: never another protocol that a file could name.
std::string file_url(const std::filesystem::path& p);

}  // namespace lke
