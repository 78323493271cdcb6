#include "media/video_tools.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "platform/system_error.h"

namespace lke {

namespace {

using Json = nlohmann::json;

// ffmpeg reads only plain files: never another protocol that a file could name.
std::string file_url(const std::filesystem::path& p) { return "file:" + p.string(); }

std::vector<std::string> base_args(const char* program) {
    return {program, "-nostdin", "-hide_banner", "-loglevel", "error"};
}

std::vector<std::string> input_args(const std::filesystem::path& path, Container container) {
    return {"-protocol_whitelist", "file", "-f", demuxer_for(container), "-i", file_url(path)};
}

void append(std::vector<std::string>& to, const std::vector<std::string>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

double parse_rate(const std::string& text) {
    auto slash = text.find('/');
    double num = std::atof(text.substr(0, slash).c_str());
    double den = slash == std::string::npos ? 1 : std::atof(text.substr(slash + 1).c_str());
    return den > 0 ? num / den : 0;
}

double number_field(const Json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end()) return 0;
    if (it->is_number()) return it->get<double>();
    if (it->is_string()) return std::atof(it->get<std::string>().c_str());
    return 0;
}

std::string text_field(const Json& obj, const char* key) {
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

int rotation_of(const Json& stream) {
    if (auto sd = stream.find("side_data_list"); sd != stream.end() && sd->is_array())
        for (const Json& d : *sd)
            if (d.contains("rotation")) return static_cast<int>(number_field(d, "rotation"));
    if (auto tags = stream.find("tags"); tags != stream.end() && tags->is_object())
        return static_cast<int>(number_field(*tags, "rotate"));
    return 0;
}

std::string start_failure(const std::string& program, const std::string& why) {
    return "The video tools could not be started (" + program + ": " + why + ").";
}

lk::Result<std::unique_ptr<ChildProcess>> start_ffmpeg(const std::vector<std::string>& args, bool pipe_in) {
    ChildOptions options;
    options.pipe_stdin = pipe_in;
    options.pipe_stdout = !pipe_in;
    auto child = ChildProcess::start(args, options);
    if (!child) return lk::err(start_failure("ffmpeg", child.error()));
    return std::move(*child);
}

}  // namespace

const char* demuxer_for(Container container) { return container == Container::Matroska ? "matroska" : "mov"; }

long long VideoInfo::frame_estimate() const { return std::max(1LL, std::llround(seconds * fps)); }

lk::Result<VideoInfo> probe_video(const std::filesystem::path& path, Container container) {
    std::vector<std::string> args = {"ffprobe", "-v", "error", "-protocol_whitelist", "file", "-f",
                                     demuxer_for(container), "-show_entries",
                                     "format=duration:stream=codec_type,codec_name,width,height,avg_frame_rate,"
                                     "r_frame_rate,duration,sample_rate,channels,sample_aspect_ratio:"
                                     "stream_disposition=attached_pic:stream_side_data=rotation:stream_tags=rotate",
                                     "-of", "json", file_url(path)};
    auto run = run_capture(args);
    if (!run) return lk::err(start_failure("ffprobe", run.error()));
    Json doc = Json::parse(run->out, nullptr, false);
    if (run->status != 0 || doc.is_discarded() || !doc.is_object())
        return lk::err("The video is damaged or in a form that cannot be read.");
    VideoInfo info;
    const Json* video = nullptr;
    const Json* audio = nullptr;
    int video_streams = 0;
    if (auto streams = doc.find("streams"); streams != doc.end() && streams->is_array())
        for (const Json& s : *streams) {
            std::string type = text_field(s, "codec_type");
            if (type == "video") {
                // a cover picture is a video stream too, but not the video
                bool cover = s.contains("disposition") && number_field(s["disposition"], "attached_pic") != 0;
                if (!video && !cover) {
                    video = &s;
                    info.video_stream = video_streams;
                }
                ++video_streams;
            }
            if (type == "audio" && !audio) audio = &s;
        }
    if (!video) return lk::err("The file holds no video picture.");
    info.width = static_cast<int>(number_field(*video, "width"));
    info.height = static_cast<int>(number_field(*video, "height"));
    if (info.width <= 0 || info.height <= 0) return lk::err("The video is damaged or in a form that cannot be read.");
    if (static_cast<double>(info.width) * info.height > kMaxFramePixels) return lk::err("The video's frames are too large to protect.");
    if (std::abs(rotation_of(*video)) % 180 == 90) std::swap(info.width, info.height);
    std::string rate = text_field(*video, "avg_frame_rate");
    if (parse_rate(rate) <= 0) rate = text_field(*video, "r_frame_rate");
    if (parse_rate(rate) > 0 && parse_rate(rate) <= 1000) {
        info.rate = rate;
        info.fps = parse_rate(rate);
    }
    std::string sar = text_field(*video, "sample_aspect_ratio");
    if (!sar.empty() && sar != "0:1" && sar != "N/A") info.sample_aspect = sar;
    if (auto fmt = doc.find("format"); fmt != doc.end()) info.seconds = number_field(*fmt, "duration");
    if (info.seconds <= 0) info.seconds = number_field(*video, "duration");
    if (audio) {
        info.audio_rate = static_cast<int>(number_field(*audio, "sample_rate"));
        info.audio_channels = static_cast<int>(number_field(*audio, "channels"));
        info.audio_codec = text_field(*audio, "codec_name");
        info.has_audio = info.audio_rate > 0 && info.audio_channels > 0;
    }
    return info;
}

lk::Result<std::unique_ptr<FrameReader>> FrameReader::open(const std::filesystem::path& path, Container container,
                                                           const VideoInfo& info) {
    std::vector<std::string> args = base_args("ffmpeg");
    append(args, input_args(path, container));
    append(args, {"-map", "0:v:" + std::to_string(info.video_stream), "-an", "-sn", "-dn", "-fps_mode", "cfr", "-r", info.rate, "-s",
                  std::to_string(info.width) + "x" + std::to_string(info.height), "-pix_fmt", "rgb24", "-f",
                  "rawvideo", "pipe:1"});
    auto child = start_ffmpeg(args, false);
    if (!child) return lk::err(child.error());
    std::unique_ptr<FrameReader> r(new FrameReader());
    r->child_ = std::move(*child);
    r->frame_bytes_ = info.frame_bytes();
    return r;
}

lk::Result<bool> FrameReader::next(std::uint8_t* frame) {
    long got = read_full(child_->stdout_fd(), frame, frame_bytes_);
    if (got < 0) return lk::err("The video could not be read: " + lk::last_os_error_text());
    if (got == 0) return false;
    if (static_cast<std::size_t>(got) < frame_bytes_) return false;  // a cut-off last frame is dropped
    return true;
}

lk::Status FrameReader::finish() {
    int status = child_->wait();
    if (status != 0) return lk::err("The video could not be decoded (" + child_->failure_text(status) + ").");
    return lk::success();
}

lk::Result<std::unique_ptr<SampleReader>> SampleReader::open(const std::filesystem::path& path, Container container,
                                                             int rate, int channels) {
    std::vector<std::string> args = base_args("ffmpeg");
    append(args, input_args(path, container));
    append(args, {"-map", "0:a:0", "-vn", "-sn", "-dn", "-ar", std::to_string(rate), "-ac", std::to_string(channels),
                  "-c:a", "pcm_f32le", "-f", "f32le", "pipe:1"});
    auto child = start_ffmpeg(args, false);
    if (!child) return lk::err(child.error());
    std::unique_ptr<SampleReader> r(new SampleReader());
    r->child_ = std::move(*child);
    r->channels_ = channels;
    return r;
}

lk::Result<long long> SampleReader::read(float* data, long long frames) {
    std::size_t bytes = static_cast<std::size_t>(frames) * channels_ * sizeof(float);
    long got = read_full(child_->stdout_fd(), data, bytes);
    if (got < 0) return lk::err("The video's sound could not be read: " + lk::last_os_error_text());
    return static_cast<long long>(got / (channels_ * sizeof(float)));
}

lk::Status SampleReader::finish() {
    int status = child_->wait();
    if (status != 0) return lk::err("The video's sound could not be decoded (" + child_->failure_text(status) + ").");
    return lk::success();
}

lk::Result<std::unique_ptr<FrameWriter>> FrameWriter::open(const std::filesystem::path& out, const VideoInfo& info,
                                                           const VideoOutput& output) {
    std::vector<std::string> args = base_args("ffmpeg");
    append(args, {"-f", "rawvideo", "-pix_fmt", "rgb24", "-s",
                  std::to_string(info.width) + "x" + std::to_string(info.height), "-framerate", info.rate, "-i",
                  "pipe:0"});
    if (output.sound == VideoOutput::Sound::RawFloats) {
        append(args, {"-protocol_whitelist", "file", "-f", "f32le", "-ar", std::to_string(output.sound_rate), "-ac",
                      std::to_string(output.sound_channels), "-i", file_url(output.sound_path)});
    } else if (output.sound == VideoOutput::Sound::FromInput) {
        append(args, input_args(output.sound_path, output.sound_container));
    }
    append(args, {"-map", "0:v:0"});
    if (output.sound != VideoOutput::Sound::None) append(args, {"-map", "1:a:0"});
    std::string filters = "setsar=" + info.sample_aspect;
    if (output.lossless) {
        append(args, {"-vf", filters, "-c:v", "ffv1", "-level", "3", "-g", "1", "-slices", "16", "-slicecrc", "1",
                      "-pix_fmt", "bgr0"});
    } else {
        // H.264 in 4:2:0 needs even sides: an odd last row or column is cut off
        if (info.width % 2 || info.height % 2) filters = "crop=trunc(iw/2)*2:trunc(ih/2)*2," + filters;
        filters += ",scale=out_color_matrix=bt709:out_range=tv";
        append(args, {"-vf", filters, "-c:v", "libx264", "-preset", "medium", "-crf", "18", "-pix_fmt", "yuv420p",
                      "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv"});
    }
    if (output.sound != VideoOutput::Sound::None) {
        if (output.copy_sound) append(args, {"-c:a", "copy"});
        else if (output.lossless) append(args, {"-c:a", "flac"});
        else append(args, {"-c:a", "aac", "-b:a", "192k"});
    }
    if (output.lossless) append(args, {"-f", "matroska"});
    else append(args, {"-movflags", "+faststart", "-f", "mp4"});
    append(args, {"-y", file_url(out)});

    auto child = start_ffmpeg(args, true);
    if (!child) return lk::err(child.error());
    std::unique_ptr<FrameWriter> w(new FrameWriter());
    w->child_ = std::move(*child);
    w->frame_bytes_ = info.frame_bytes();
    return w;
}

lk::Status FrameWriter::write(const std::uint8_t* frame) {
    if (write_all(child_->stdin_fd(), frame, frame_bytes_)) return lk::success();
    int status = child_->wait();
    return lk::err("The video could not be encoded (" + child_->failure_text(status) + ").");
}

lk::Status FrameWriter::finish() {
    child_->close_stdin();
    int status = child_->wait();
    if (status != 0) return lk::err("The video could not be encoded (" + child_->failure_text(status) + ").");
    return lk::success();
}

}  // namespace lke
