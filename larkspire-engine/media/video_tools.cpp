#include "media/video_tools.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sys/uio.h>

#include "platform/system_error.h"
#include "platform/fd_io.h"
#include "platform/parallel_loops.h"

namespace lke {

namespace {

std::vector<std::string> base_args() { return {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error"}; }

void append(std::vector<std::string>& to, const std::vector<std::string>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

std::string start_failure(const std::string& why) { return "The video tools could not be started (ffmpeg: " + why + ")."; }

// The scaler's threads: the conversions are one of ffmpeg's few single-threaded steps.
std::string scaler_threads() { return std::to_string(std::clamp(lk::ParallelLoops::shared().size() / 2, 1u, 8u)); }

std::string range_name(bool full) { return full ? "pc" : "tv"; }

// a × b / c without overflow for the values timestamps take
std::int64_t scale(std::int64_t a, std::int64_t b, std::int64_t c) {
    return static_cast<std::int64_t>(static_cast<__int128>(a) * b / c);
}

}  // namespace

FrameSource file_frames(const std::filesystem::path& path, Container container, int video_stream) {
    return {{"-protocol_whitelist", "file", "-f", demuxer_for(container), "-i", file_url(path)}, -1, video_stream};
}

FrameSource piped_frames(int fd) { return {{"-f", "nut", "-i", "pipe:0"}, fd, 0}; }

lk::Result<std::unique_ptr<FrameReader>> FrameReader::open(const FrameSource& source, const FrameLayout& layout,
                                                           const VideoColour& colour, bool interlaced) {
    auto times = lk::make_pipe();
    if (!times) return lk::err(start_failure(times.error()));
    // One decoding feeds two outputs: the frames themselves, and a list of
    // their times (a checksum line per frame, in the stream's own time base).
    // A frame already in the layout passes the scaler untouched; anything
    // else takes its exact path (full rounding, chroma interpolated).
    std::string convert = "scale=w=" + std::to_string(layout.width) + ":h=" + std::to_string(layout.height) +
                          ":flags=accurate_rnd+full_chroma_int+full_chroma_inp:threads=" + scaler_threads();
    if (interlaced) convert += ":interl=1";
    if (layout.rgb() && !colour.rgb)
        convert += ":in_color_matrix=" + colour.matrix + ":in_range=" + range_name(colour.full_range);
    convert += ",format=" + layout.pix_fmt;
    std::vector<std::string> args = base_args();
    append(args, source.input_args);
    // The list comes first, each line flushed: ffmpeg writes an output's
    // frames before the next output's, so a frame's time is always there
    // before the frame, and reading a frame then its time never waits on
    // ffmpeg. Times are counted in nanoseconds, fine enough for every frame
    // of every time base to keep its own.
    const std::string ns = "1/1000000000";
    append(args, {"-filter_complex",
                  "[0:v:" + std::to_string(source.video_stream) + "]split=2[t][f];[f]" + convert + "[v]",
                  "-map", "[t]", "-fps_mode", "passthrough", "-enc_time_base", ns, "-c:v", "wrapped_avframe",
                  "-flush_packets", "1", "-f", "framecrc", "pipe:3",
                  "-map", "[v]", "-fps_mode", "passthrough", "-enc_time_base", ns, "-f", "rawvideo", "pipe:1"});
    ChildOptions options;
    options.pipe_stdout = true;
    options.stdin_from = source.stdin_fd;
    options.extra_fds = {times->second.get()};
    auto child = ChildProcess::start(args, options);
    if (!child) return lk::err(start_failure(child.error()));
    times->second.reset();
    std::unique_ptr<FrameReader> r(new FrameReader());
    r->child_ = std::move(*child);
    r->times_ = std::move(times->first);
    r->frame_bytes_ = layout.bytes();
    return r;
}

// The next line of the frame list that names a frame: "0, dts, pts, duration, size, checksum".
// Header lines ("#tb 0: 1/15360") set the time base.
lk::Result<bool> FrameReader::next_time(FrameTime& time) {
    for (;;) {
        auto eol = pending_.find('\n');
        if (eol == std::string::npos) {
            char buf[4096];
            ssize_t n = ::read(times_.get(), buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return lk::err("The video could not be read: " + lk::last_os_error_text());
            if (n == 0) return false;
            pending_.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        std::string line = pending_.substr(0, eol);
        pending_.erase(0, eol + 1);
        if (line.rfind("#tb ", 0) == 0) {
            auto colon = line.find(':'), slash = line.find('/');
            if (colon != std::string::npos && slash != std::string::npos)
                time_base_ = {std::atoll(line.c_str() + colon + 1), std::atoll(line.c_str() + slash + 1)};
            continue;
        }
        if (line.empty() || line[0] == '#') continue;
        // the third field is the time the frame is shown at
        auto c1 = line.find(','), c2 = c1 == std::string::npos ? c1 : line.find(',', c1 + 1);
        if (c2 == std::string::npos) continue;
        const bool base = time_base_.num > 0 && time_base_.den > 0;
        char* end = nullptr;
        long long pts = std::strtoll(line.c_str() + c2 + 1, &end, 10);
        bool known = base && end != line.c_str() + c2 + 1 && pts > INT64_MIN / 2 && pts < INT64_MAX / 2;
        std::int64_t ns = known ? scale(pts, time_base_.num * 1000000000LL, time_base_.den) : last_pts_ns_ + 1;
        // a frame never shows before the one ahead of it
        if (any_ && ns <= last_pts_ns_) ns = last_pts_ns_ + 1;
        last_pts_ns_ = ns;
        any_ = true;
        time.pts_ns = ns;
        return true;
    }
}

lk::Result<bool> FrameReader::next(std::uint8_t* frame, FrameTime& time) {
    long got = lk::read_full(child_->stdout_fd(), frame, frame_bytes_);
    if (got < 0) return lk::err("The video could not be read: " + lk::last_os_error_text());
    if (static_cast<std::size_t>(got) < frame_bytes_) return false;  // the end (a cut-off last frame is dropped)
    auto timed = next_time(time);
    if (!timed) return lk::err(timed.error());
    if (!*timed) return lk::err("The video could not be read: a frame came without its time.");
    return true;
}

lk::Result<std::string> FrameReader::finish() {
    int status = child_->wait();
    if (status != 0) return lk::err("The video could not be decoded (" + child_->failure_text(status) + ").");
    return child_->complaint();
}

lk::Result<std::unique_ptr<SampleWriter>> SampleWriter::open(const SoundOutput& output) {
    std::vector<std::string> args = base_args();
    append(args, {"-f", "f32le", "-ar", std::to_string(output.rate), "-ac", std::to_string(output.channels), "-i",
                  "pipe:0", "-protocol_whitelist", "file", "-f", demuxer_for(output.source_container), "-i",
                  file_url(output.source), "-map", "0:a:0"});
    append(args, output.args);
    append(args, {"-f", output.format, "-y", file_url(output.path)});
    ChildOptions options;
    options.pipe_stdin = true;
    auto child = ChildProcess::start(args, options);
    if (!child) return lk::err(start_failure(child.error()));
    std::unique_ptr<SampleWriter> w(new SampleWriter());
    w->child_ = std::move(*child);
    w->channels_ = output.channels;
    return w;
}

lk::Status SampleWriter::failure() {
    int status = child_->wait();
    return lk::err("The sound could not be encoded (" + child_->failure_text(status) + ").");
}

lk::Status SampleWriter::write(const float* data, long long frames) {
    if (lk::write_all(child_->stdin_fd(), data, static_cast<std::size_t>(frames) * channels_ * sizeof(float)))
        return lk::success();
    return failure();
}

lk::Status SampleWriter::finish() {
    child_->close_stdin();
    int status = child_->wait();
    if (status != 0) return failure();
    return lk::success();
}

lk::Status add_chapters(const std::filesystem::path& video, bool lossless, const std::filesystem::path& source,
                        Container source_container) {
    const std::filesystem::path with = video.string() + ".chapters";
    std::vector<std::string> args = base_args();
    append(args, {"-protocol_whitelist", "file", "-f", lossless ? "matroska" : "mov", "-i", file_url(video),
                  "-protocol_whitelist", "file", "-f", demuxer_for(source_container), "-i", file_url(source), "-map",
                  "0", "-c", "copy", "-map_metadata", "0", "-map_chapters", "1"});
    if (lossless) append(args, {"-f", "matroska"});
    else append(args, {"-movflags", "+faststart+use_metadata_tags", "-f", "mp4"});
    append(args, {"-y", file_url(with)});
    auto run = lk::run_capture(lk::Command::from_argv(args));
    std::error_code ec;
    if (!run || run->status != 0) {
        std::filesystem::remove(with, ec);
        return lk::err("The video's chapters could not be added" + (run ? std::string(".") : " (" + run.error() + ")."));
    }
    std::filesystem::rename(with, video, ec);
    if (ec) {
        std::filesystem::remove(with, ec);
        return lk::err("The video's chapters could not be added: " + ec.message());
    }
    return lk::success();
}

std::vector<std::string> h264_settings() {
    return {"-c:v:0", "libx264", "-preset", "medium", "-crf", "18", "-pix_fmt:v:0", "yuv420p"};
}

std::vector<std::string> field_settings(const VideoInfo& info, bool lossless) {
    if (!info.interlaced()) return {};
    // H.264 codes either field first, as it is shown; the container keeps the order as it was
    const bool top_first = info.field_order == "tt" || info.field_order == "bt";
    std::vector<std::string> args = {"-field_order:v:0", lossless ? info.field_order : top_first ? "tt" : "bb"};
    // x264 declares its own order in the stream (top first unless told), whatever the frames say
    if (!lossless) args.insert(args.end(), {"-flags:v:0", "+ildct+ilme", "-x264-params:v:0", top_first ? "tff=1" : "bff=1"});
    return args;
}

FrameWriter::FrameWriter(const FrameLayout& layout)
    : layout_(layout), stream_(layout.width, layout.height, !layout.rgb()) {}

lk::Result<std::unique_ptr<FrameWriter>> FrameWriter::open(const VideoInfo& info, const VideoOutput& output) {
    // Every stream starts where it started in the source, next to the others: each input
    // keeps its times as they come (rather than from its own first one), set on the
    // source's clock from its start: the frames come so, a protected sound track from
    // where it started, the source's own streams less its start.
    std::vector<std::string> args = base_args();
    append(args, {"-copyts", "-f", "matroska", "-i", "pipe:0"});
    ChildOptions options;
    options.pipe_stdin = true;
    for (const VideoOutput::RawSound& sound : output.sounds) {
        options.extra_fds.push_back(sound.fd);
        append(args, {"-itsoffset", std::to_string(sound.start), "-f", "f32le", "-ar", std::to_string(sound.rate),
                      "-ac", std::to_string(sound.channels), "-i", "pipe:" + std::to_string(2 + options.extra_fds.size())});
    }
    if (!output.source.empty())
        append(args, {"-itsoffset", std::to_string(-output.source_start), "-protocol_whitelist", "file", "-f",
                      demuxer_for(output.source_container), "-i", file_url(output.source)});

    // The picture: every frame at its own time, counted in the source's time
    // base, its pixels' shape and colour meaning as the source has them. The
    // rate is the source's average: what a last frame lasts, and what the
    // encoder plans its bits by.
    append(args, {"-map", "0:v:0", "-fps_mode:v:0", "passthrough", "-enc_time_base:v:0", info.time_base.text(),
                  "-r:v:0", info.frame_rate.text()});
    std::string filters = "setsar=" + info.sample_aspect.text();
    // the frames we hand over carry no field order: the encoder takes it from them
    if (info.interlaced())
        filters += info.field_order == "tt" || info.field_order == "bt" ? ",setfield=tff" : ",setfield=bff";
    const VideoColour& c = info.colour;
    if (output.lossless) {
        append(args, {"-filter:v:0", filters, "-c:v:0", "ffv1", "-level:v:0", "3", "-g:v:0", "1", "-slices:v:0", "16",
                      "-slicecrc:v:0", "1", "-pix_fmt:v:0", "bgr0", "-colorspace:v:0", "rgb", "-color_range:v:0", "pc"});
    } else {
        // YUV as the source had it (an RGB source: what players assume for its size), limited
        // range unless the source was full; converted by us
        const bool full = !c.rgb && c.full_range;
        append(args, {"-filter:v:0", filters});
        append(args, h264_settings());
        append(args, {"-colorspace:v:0", c.space, "-color_range:v:0", range_name(full)});
    }
    append(args, {"-color_primaries:v:0", c.primaries, "-color_trc:v:0", c.transfer});
    append(args, field_settings(info, output.lossless));
    append(args, output.stream_args);

    // MP4 keeps tags of any name only when asked to
    std::string file_format = output.lossless ? "f=matroska" : "f=mp4:movflags=+faststart+use_metadata_tags";
    if (output.check_fd >= 0) {
        options.extra_fds.push_back(output.check_fd);
        std::string check = "pipe:" + std::to_string(2 + options.extra_fds.size());
        // the tee names its outputs in one text: escape what it reads as separators
        std::string escaped;
        for (char ch : file_url(output.path)) {
            if (ch == '\\' || ch == '|' || ch == '[' || ch == ']' || ch == '\'') escaped.push_back('\\');
            escaped.push_back(ch);
        }
        append(args, {"-f", "tee", "[" + file_format + "]" + escaped + "|[f=nut:select=\\'v:0\\']" + check});
    } else {
        append(args, {"-f", output.lossless ? "matroska" : "mp4"});
        if (!output.lossless) append(args, {"-movflags", "+faststart+use_metadata_tags"});
        append(args, {"-y", file_url(output.path)});
    }

    auto child = ChildProcess::start(args, options);
    if (!child) return lk::err(start_failure(child.error()));
    // H.264 in 4:2:0 needs even sides: an odd last row or column is left out
    std::unique_ptr<FrameWriter> w(new FrameWriter(
        output.lossless ? rgb_layout(info.width, info.height) : i420_layout(info.width / 2 * 2, info.height / 2 * 2)));
    w->child_ = std::move(*child);
    for (int i = 0; i < 3; ++i) {
        w->buffers_.emplace_back(w->layout_.bytes());
        w->free_.push_back(w->buffers_.back().data());
    }
    w->queued_.push_back({nullptr, {}});  // the stream's header goes first
    w->thread_ = std::thread([p = w.get()] { p->run(); });
    return w;
}

FrameWriter::~FrameWriter() {
    if (!thread_.joinable()) return;
    stop();
    thread_.join();
}

void FrameWriter::run() {
    std::uint8_t head[MatroskaFrames::kFrameHeadBytes];
    const std::size_t bytes = stream_.frame_bytes();
    const int fd = child_->stdin_fd();
    for (;;) {
        std::pair<std::uint8_t*, FrameTime> item;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return !queued_.empty() || closing_ || failed_; });
            if (failed_ || queued_.empty()) return;
            item = queued_.front();
            queued_.pop_front();
        }
        bool ok;
        if (!item.first) {
            ok = lk::write_all(fd, stream_.header().data(), stream_.header().size());
        } else {
            // RGB to the BGR the stream carries, in place: the buffer is ours until it is written
            std::uint8_t* p = item.first;
            if (layout_.rgb())
                for (std::size_t i = 0; i < bytes; i += 3) std::swap(p[i], p[i + 2]);
            stream_.frame_head(item.second.pts_ns, head);
            ok = lk::write_all(fd, head, sizeof head) && lk::write_all(fd, p, bytes);
        }
        std::lock_guard lock(mutex_);
        if (item.first) free_.push_back(item.first);
        if (!ok) failed_ = true;
        changed_.notify_all();
        if (!ok) return;
    }
}

lk::Status FrameWriter::failure() {
    // the writing thread has stopped (its write failed, or the encoder was ended)
    if (thread_.joinable()) thread_.join();
    child_->close_stdin();
    int status = child_->wait();
    return lk::err("The video could not be encoded (" + child_->failure_text(status) + ").");
}

lk::Result<std::uint8_t*> FrameWriter::buffer() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !free_.empty() || failed_; });
    if (failed_) {
        lock.unlock();
        return lk::err(failure().error());
    }
    std::uint8_t* b = free_.front();
    free_.pop_front();
    return b;
}

void FrameWriter::send(std::uint8_t* frame, FrameTime time) {
    time.pts_ns = std::max<std::int64_t>(0, time.pts_ns);
    {
        std::lock_guard lock(mutex_);
        queued_.push_back({frame, time});
    }
    changed_.notify_all();
}

void FrameWriter::stop() {
    stopped_ = true;
    {
        std::lock_guard lock(mutex_);
        failed_ = true;
    }
    changed_.notify_all();
    // a write in progress ends when the encoder does
    child_->terminate();
}

lk::Status FrameWriter::finish() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    bool failed;
    {
        std::lock_guard lock(mutex_);
        failed = failed_;
    }
    child_->close_stdin();
    int status = child_->wait();
    ended_by_kill_ = status == 128 + SIGKILL;
    if (failed || status != 0) return lk::err("The video could not be encoded (" + child_->failure_text(status) + ").");
    return lk::success();
}

}  // namespace lke
