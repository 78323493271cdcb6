#pragma once
// Video goes through Debian's ffprobe and ffmpeg, run as child programs: one
// decodes frames into a pipe, one encodes the frames we write into another.
// Frames travel in their smallest exact form (the source's own planar YUV,
// converted in the engine; see video_yuv.h), each with its own time: a video
// is never held whole, and every frame keeps the moment it is shown at.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/matroska_frames.h"
#include "media/video_probe.h"
#include "media/video_yuv.h"
#include "platform/result.h"
#include "util/child_process.h"

namespace lke {

// When a frame is shown, in nanoseconds from the video's start.
struct FrameTime {
    std::int64_t pts_ns = 0;
};

// Where frames come from: a file, or a stream arriving on one of our descriptors.
struct FrameSource {
    std::vector<std::string> input_args;  // ffmpeg's options for the one input
    int stdin_fd = -1;                    // read as the input pipe:0, when set
    int video_stream = 0;                 // among the input's video streams
};
FrameSource file_frames(const std::filesystem::path& path, Container container, int video_stream);
// A NUT stream (what the encoder copies out for checking) on descriptor fd.
FrameSource piped_frames(int fd);

// Decodes one video stream to frames in the layout given, every frame as the
// source has it (none dropped or repeated). An RGB layout is made by the
// scaler's exact path, reading YUV with the colour's matrix and range.
class FrameReader {
public:
    static lk::Result<std::unique_ptr<FrameReader>> open(const FrameSource& source, const FrameLayout& layout,
                                                         const VideoColour& colour, bool interlaced = false);
    // Fills frame (layout.bytes()) and its time; false at the end of the video.
    lk::Result<bool> next(std::uint8_t* frame, FrameTime& time);
    // Waits for ffmpeg: an error when it failed; else what it complained of
    // ("" for a clean stream). It decodes on past damage and a cut-off end,
    // leaving out or smearing what it could not read: see video_length.h.
    lk::Result<std::string> finish();
    // Ends ffmpeg at once, from any thread (reads then end).
    void stop() { child_->terminate(); }

private:
    lk::Result<bool> next_time(FrameTime& time);

    std::unique_ptr<ChildProcess> child_;
    lk::UniqueFd times_;  // ffmpeg's frame list: one line per frame with its time
    std::string pending_;
    Rational time_base_{0, 1};
    std::int64_t last_pts_ns_ = 0;
    bool any_ = false;
    std::size_t frame_bytes_ = 0;
};

// Encodes raw floats we write into a sound file through ffmpeg (M4A, MKA).
// The source is the encoder's input 1, for its tags and cover.
struct SoundOutput {
    std::filesystem::path path;
    std::string format;  // ffmpeg's name of the container
    int rate = 0, channels = 0;
    std::filesystem::path source;
    Container source_container = Container::IsoMedia;
    std::vector<std::string> args;  // maps, codecs and tags
};

class SampleWriter {
public:
    static lk::Result<std::unique_ptr<SampleWriter>> open(const SoundOutput& output);
    lk::Status write(const float* data, long long frames);
    lk::Status finish();

private:
    lk::Status failure();
    std::unique_ptr<ChildProcess> child_;
    int channels_ = 0;
};

struct VideoOutput {
    bool lossless = false;  // FFV1 in MKV, else H.264 in MP4
    std::filesystem::path path;
    // The source (none: empty): its other streams and tags come along (see video_streams.h).
    std::filesystem::path source;
    Container source_container = Container::IsoMedia;
    double source_start = 0;  // its VideoInfo::start
    // Protected sound tracks as raw floats, each on a descriptor of ours: the
    // encoder's inputs 1, 2, ... in this order.
    struct RawSound {
        int fd = -1;
        int rate = 0, channels = 0;
        double start = 0;  // when its first sample plays, in seconds from the source's start
    };
    std::vector<RawSound> sounds;
    // The encoder's options for every stream but the picture: maps, codecs, tags.
    std::vector<std::string> stream_args;
    // A copy of the encoded picture goes here as NUT (none: -1), so it can be
    // checked while the encoder works.
    int check_fd = -1;
};

// The encoder's settings for an interlaced picture (none for a progressive
// one): coded as fields, in the source's order, and tagged so.
std::vector<std::string> field_settings(const VideoInfo& info, bool lossless);

// The encoder: frames go in with their times (from the source's start, as a
// FrameReader of the source gives them) through a writing thread, so the
// caller can work on the next frame while one is being handed over. Lossless
// output takes RGB; H.264 takes 8-bit 4:2:0 at even sides, already in the
// output's matrix and range (rgb_to_i420), so the encoder converts nothing.
class FrameWriter {
public:
    static lk::Result<std::unique_ptr<FrameWriter>> open(const VideoInfo& info, const VideoOutput& output);
    ~FrameWriter();
    // What each frame buffer holds.
    const FrameLayout& layout() const { return layout_; }
    // A free frame buffer (layout().bytes()) to fill; waits for one.
    lk::Result<std::uint8_t*> buffer();
    // Hands over a filled buffer with its time (a failure shows at the next buffer() or at finish()).
    void send(std::uint8_t* frame, FrameTime time);
    // No more frames: waits until the encoder has written the whole file.
    lk::Status finish();
    // Ends the encoder at once, from any thread.
    void stop();
    // After finish(): whether the encoder ended because stop() ended it
    // (rather than failing on its own, which is then the run's first cause).
    bool ended_by_stop() const { return stopped_ && ended_by_kill_; }

private:
    FrameWriter(const FrameLayout& layout);
    void run();
    lk::Status failure();

    FrameLayout layout_;
    MatroskaFrames stream_;
    std::unique_ptr<ChildProcess> child_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::vector<std::uint8_t>> buffers_;
    std::deque<std::uint8_t*> free_;
    std::deque<std::pair<std::uint8_t*, FrameTime>> queued_;
    bool closing_ = false, failed_ = false;
    std::atomic<bool> stopped_{false};
    bool ended_by_kill_ = false;
    std::thread thread_;
};

// Adds the source's chapters to a written video (the encoder's copying output
// cannot carry them): a second pass that copies every stream as it is.
lk::Status add_chapters(const std::filesystem::path& video, bool lossless, const std::filesystem::path& source,
                        Container source_container);

// The encoder's picture settings for what we write, as text (for the benchmark's baseline).
std::vector<std::string> h264_settings();

}  // namespace lke
