/*
 * Runs ffprobe on a file and turns its JSON into a VideoInfo, filling gaps in what the file
 * declares with fallbacks. probe_media describes sound-only files as well as videos; probe_video
 * adds check_video, which demands a picture of acceptable size. Every stream is listed, while the
 * first video stream that is not a cover and the first usable sound stream supply the summary
 * fields. The small helpers answer 0 or empty text for absent fields, and the later steps rely on
 * that to choose a fallback.
 */
#include "media/video_probe.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/json_reader.h"
#include "util/child_process.h"

namespace lke {

namespace {

using Json = nlohmann::json;

// ffprobe writes many numbers as strings, such as "12.500000", so both forms are accepted. Text
// that does not start with a number, such as "N/A", gives 0, the same answer as a missing field.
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

// "30000/1001" or "4:3"; {0, 1} when it is not a ratio of positive numbers.
Rational parse_ratio(const std::string& text) {
    // ffprobe's "0/0" for an unknown rate ends up as {0, 1} too, so callers need only test for a
    // positive numerator and can still divide by the denominator.
    auto cut = text.find_first_of("/:");
    if (cut == std::string::npos) return {0, 1};
    long long num = std::atoll(text.substr(0, cut).c_str()), den = std::atoll(text.substr(cut + 1).c_str());
    if (num <= 0 || den <= 0) return {0, 1};
    return {num, den};
}

// Side data is asked first, and the first entry with a rotation wins; the "rotate" tag counts only
// when there is none. The result may be negative, such as -90.
int rotation_of(const Json& stream) {
    if (auto sd = stream.find("side_data_list"); sd != stream.end() && sd->is_array())
        for (const Json& d : *sd)
            if (d.contains("rotation")) return static_cast<int>(number_field(d, "rotation"));
    if (auto tags = stream.find("tags"); tags != stream.end() && tags->is_object())
        return static_cast<int>(number_field(*tags, "rotate"));
    return 0;
}

bool flag(const Json& stream, const char* name) {
    auto d = stream.find("disposition");
    return d != stream.end() && d->is_object() && number_field(*d, name) != 0;
}

bool is_rgb_format(const std::string& pix_fmt) {
    for (const char* prefix : {"rgb", "bgr", "gbr", "argb", "abgr", "0rgb", "0bgr", "x2rgb", "x2bgr"})
        if (pix_fmt.rfind(prefix, 0) == 0) return true;
    return false;
}

// Bits per value from the pixel format's name: "yuv420p10le" 10, "p010le" 10, "rgb48le" 16.
int depth_of_format(const std::string& pix_fmt) {
    // These names give the bits of a whole pixel, 48 over three values or 64 over four, so the
    // digits cannot be taken as a depth.
    if (pix_fmt.find("48") != std::string::npos || pix_fmt.find("64") != std::string::npos) return 16;
    std::string s = pix_fmt;
    if (s.size() > 2 && (s.ends_with("le") || s.ends_with("be"))) s.resize(s.size() - 2);
    std::size_t end = s.size(), start = end;
    while (start > 0 && std::isdigit(static_cast<unsigned char>(s[start - 1]))) --start;
    // "yuv420p" ends in a letter and so has no depth digits. "nv12" ends in 12, which would pass
    // for a depth if the prefix were not excluded.
    if (start == end || start == 0 || s.rfind("nv", 0) == 0) return 8;
    // "yuv420p10le" loses "le" and yields 10. "rgb24" yields 24, a pixel's total, which falls
    // outside 9 to 16 and becomes 8.
    int n = std::atoi(s.c_str() + start);
    // "p010", "p016": the digits name the depth; "yuv420p" alone has none after the p
    return n >= 9 && n <= 16 ? n : 8;
}

VideoColour colour_of(const Json& stream, int width, int height) {
    VideoColour c;
    std::string pix_fmt = text_field(stream, "pix_fmt");
    std::string space = text_field(stream, "color_space"), range = text_field(stream, "color_range");
    std::string primaries = text_field(stream, "color_primaries"), transfer = text_field(stream, "color_transfer");
    // The picture size stands in for missing colour tags: 1280x720 counts as HD, 720x576 as PAL,
    // and 720x480 as neither, which gets the smpte170m values.
    const bool hd = width >= 1280 || height > 576;
    const bool pal = !hd && height > 480;
    // This must be read before space is replaced below: "gbr" matches none of the known matrices,
    // so it is overwritten by the size-based default.
    c.rgb = is_rgb_format(pix_fmt) || space == "gbr";
    c.matrix.clear();
    if (space == "bt709") c.matrix = "bt709";
    else if (space == "smpte170m" || space == "bt470bg") c.matrix = "bt601";
    else if (space == "bt2020nc" || space == "bt2020c") c.matrix = "bt2020";
    else if (space == "smpte240m") c.matrix = "smpte240m";
    else if (space == "fcc") c.matrix = "fcc";
    // Matrix and space are replaced together, so the two never describe different conversions.
    if (c.matrix.empty()) {
        c.matrix = hd ? "bt709" : "bt601";
        space = hd ? "bt709" : pal ? "bt470bg" : "smpte170m";
    }
    c.space = space;
    // An explicit range tag decides; the yuvj formats, which are full range by definition, count
    // only when the tag is neither "pc" nor "tv".
    c.full_range = range == "pc" || (range != "tv" && pix_fmt.rfind("yuvj", 0) == 0);
    auto known = [](const std::string& v) { return !v.empty() && v != "unknown" && v != "reserved"; };
    c.primaries = known(primaries) ? primaries : hd ? "bt709" : pal ? "bt470bg" : "smpte170m";
    c.transfer = known(transfer) ? transfer : hd ? "bt709" : "smpte170m";
    return c;
}

// A stream's own duration: ffprobe's, or from Matroska's DURATION tag
// ("00:01:02.500000000"), which gives when the stream ends.
double stream_seconds(const Json& s) {
    // The tag tells when the stream ends, so its start is taken off: "00:01:02.500000000" with a
    // start of 0.5 gives 62 seconds. A negative start counts as 0, which keeps it from lengthening
    // the result.
    if (double d = number_field(s, "duration"); d > 0) return d;
    const double start = std::max(0.0, number_field(s, "start_time"));
    auto tags = s.find("tags");
    if (tags == s.end() || !tags->is_object()) return 0;
    for (auto& [key, value] : tags->items()) {
        if (!value.is_string() || (key != "DURATION" && key != "duration")) continue;
        int h = 0, m = 0;
        double sec = 0;
        if (std::sscanf(value.get<std::string>().c_str(), "%d:%d:%lf", &h, &m, &sec) == 3 && h >= 0 && m >= 0 && sec >= 0)
            return std::max(0.0, h * 3600.0 + m * 60.0 + sec - start);
    }
    return 0;
}

StreamInfo stream_of(const Json& s) {
    StreamInfo info;
    info.index = static_cast<int>(number_field(s, "index"));
    info.type = text_field(s, "codec_type");
    info.codec = text_field(s, "codec_name");
    // Cover art is reported as a video stream; this mark keeps it from being chosen as the
    // picture.
    info.cover = info.type == "video" && flag(s, "attached_pic");
    info.is_default = flag(s, "default");
    info.channels = static_cast<int>(number_field(s, "channels"));
    info.rate = static_cast<int>(number_field(s, "sample_rate"));
    info.bits = static_cast<int>(number_field(s, "bits_per_raw_sample"));
    // Only formats that settle the depth are used as a fallback: "s16" and "s16p" give 16, "u8"
    // gives 8. Others, such as "fltp", leave 0 for unknown.
    if (info.bits <= 0) {
        std::string fmt = text_field(s, "sample_fmt");
        info.bits = fmt.rfind("s16", 0) == 0 ? 16 : fmt.rfind("u8", 0) == 0 ? 8 : 0;
    }
    info.seconds = stream_seconds(s);
    info.start = number_field(s, "start_time");
    if (auto tags = s.find("tags"); tags != s.end() && tags->is_object()) info.tags = *tags;
    return info;
}

// A file ffprobe cannot read, in the words of the kind the user gave: a
// sound-only MP4 or Matroska file goes by its name.
std::string unreadable_text(const std::filesystem::path& path, Container container) {
    const std::string ext = lower_extension(path);
    const bool sound = container_info(container).type == MediaType::Audio || ext == "m4a" || ext == "mka";
    return std::string(sound ? "The sound" : "The video") + " is damaged or in a form that cannot be read.";
}

}  // namespace

const char* demuxer_for(Container container) {
    switch (container) {
        case Container::Matroska: return "matroska";
        case Container::Wav: return "wav";
        case Container::Mp3: return "mp3";
        case Container::Flac: return "flac";
        case Container::Ogg: return "ogg";
        // ffmpeg's mov demuxer also reads MP4 and M4A.
        default: return "mov";
    }
}

// The prefix keeps a name that contains a colon from being read as a protocol, and one that starts
// with a dash from being read as an option.
std::string file_url(const std::filesystem::path& p) { return "file:" + p.string(); }

// At least 1, even when duration and rate are both unknown; declared_frames gives 0 there, so the
// two are not interchangeable.
long long VideoInfo::frame_estimate() const {
    if (frame_count > 0) return frame_count;
    return std::max(1LL, std::llround(seconds * fps));
}

// The pointer leads into streams and holds only while that vector is unchanged. Unlike has_audio,
// this does not ask for a positive rate and channel count.
const StreamInfo* VideoInfo::sound() const {
    for (const StreamInfo& s : streams)
        if (s.type == "audio") return &s;
    return nullptr;
}

lk::Result<VideoInfo> probe_media(const std::filesystem::path& path, Container container) {
    return probe_media(path, container, path);
}

// path is the file that is read; named only lends its extension to the wording of an error, for a
// file that lies under another name than the user gave.
lk::Result<VideoInfo> probe_media(const std::filesystem::path& path, Container container,
                                  const std::filesystem::path& named) {
    std::vector<std::string> args = {
        "ffprobe", "-v", "error", "-protocol_whitelist", "file", "-f", demuxer_for(container), "-show_entries",
        "format=duration,start_time:format_tags:chapter=id:stream=index,codec_type,codec_name,width,height,avg_frame_rate,"
        "r_frame_rate,time_base,nb_frames,start_time,duration,sample_rate,channels,sample_fmt,bits_per_raw_sample,"
        "sample_aspect_ratio,pix_fmt,field_order,color_space,color_range,color_primaries,color_transfer:stream_tags:"
        "stream_disposition=attached_pic,default:stream_side_data=rotation",
        "-of", "json", file_url(path)};
    auto run = lk::run_capture(lk::Command::from_argv(args));
    if (!run) return lk::err("The video tools could not be started (ffprobe: " + run.error() + ").");
    auto read = lk::read_json(run->out);
    if (run->status != 0 || !read || !read->is_object()) return lk::err(unreadable_text(named, container));
    const Json& doc = *read;
    VideoInfo info;
    const Json* video = nullptr;
    int video_streams = 0;
    if (auto streams = doc.find("streams"); streams != doc.end() && streams->is_array())
        for (const Json& s : *streams) {
            if (!s.is_object()) continue;
            StreamInfo stream = stream_of(s);
            if (stream.type == "video") {
                // Two numbers are kept because they count differently. With sound at 0, a cover at
                // 1 and the film at 2, video_stream is 1, the position among video streams that
                // ffmpeg's "0:v:1" means, and video_index is 2. Covers must therefore still raise
                // the counter.
                if (!video && !stream.cover) {
                    // Points into the parsed document, which lives until the function returns.
                    video = &s;
                    info.video_stream = video_streams;
                    info.video_index = stream.index;
                }
                ++video_streams;
            }
            if (stream.type == "audio" && !info.has_audio && stream.rate > 0 && stream.channels > 0) {
                info.has_audio = true;
                info.audio_rate = stream.rate;
                info.audio_channels = stream.channels;
                info.audio_bits = stream.bits;
                info.audio_codec = stream.codec;
            }
            // The move empties stream, so this has to stay after its last use.
            info.streams.push_back(std::move(stream));
        }
    if (auto fmt = doc.find("format"); fmt != doc.end() && fmt->is_object()) {
        info.seconds = number_field(*fmt, "duration");
        info.start = number_field(*fmt, "start_time");
        if (auto tags = fmt->find("tags"); tags != fmt->end() && tags->is_object()) info.tags = *tags;
    }
    if (auto chapters = doc.find("chapters"); chapters != doc.end() && chapters->is_array())
        info.chapters = static_cast<int>(chapters->size());
    // No picture is not an error here, since sound files are probed too; check_video is what
    // refuses it.
    if (!video) return info;

    info.has_video = true;
    info.width = static_cast<int>(number_field(*video, "width"));
    info.height = static_cast<int>(number_field(*video, "height"));
    if (info.width <= 0 || info.height <= 0) return lk::err("The video is damaged or in a form that cannot be read.");
    info.pix_fmt = text_field(*video, "pix_fmt");
    info.field_order = text_field(*video, "field_order");
    // The larger of the two wins, so an absent raw-sample field, read as 0, leaves the depth from
    // the format's name.
    info.bit_depth = std::max(depth_of_format(info.pix_fmt), static_cast<int>(number_field(*video, "bits_per_raw_sample")));
    // Comes before the sides are swapped: 640x480 turned by 90 degrees becomes 480x640, and a
    // height above 576 would make it count as HD.
    info.colour = colour_of(*video, info.width, info.height);
    Rational sar = parse_ratio(text_field(*video, "sample_aspect_ratio"));
    // "0:1" means an unknown pixel shape and leaves the field as it was.
    if (sar.num > 0) info.sample_aspect = sar;
    // 90, -90 and 270 all leave 90 here, while 0 and 180 keep the sides. A stored 1920x1080
    // becomes 1080x1920, and 4:3 pixels become 3:4.
    if (std::abs(rotation_of(*video)) % 180 == 90) {
        // shown turned: the sides and the pixels' shape turn with it
        std::swap(info.width, info.height);
        std::swap(info.sample_aspect.num, info.sample_aspect.den);
    }
    Rational tb = parse_ratio(text_field(*video, "time_base"));
    if (tb.num > 0) info.time_base = tb;
    Rational rate = parse_ratio(text_field(*video, "avg_frame_rate"));
    // The average is preferred, as it fits the duration better when frames are unevenly spaced. An
    // unusable one gives way to r_frame_rate, and if that fails the same test, frame_rate and fps
    // keep their defaults.
    if (rate.value() <= 0 || rate.value() > 1000) rate = parse_ratio(text_field(*video, "r_frame_rate"));
    if (rate.value() > 0 && rate.value() <= 1000) {
        info.frame_rate = rate;
        info.fps = rate.value();
    }
    info.frame_count = static_cast<long long>(number_field(*video, "nb_frames"));
    if (info.seconds <= 0) info.seconds = number_field(*video, "duration");
    return info;
}

// Answers in nanoseconds: "0.040000" becomes 40000000. The times follow the packets' order in the
// file, which is not display order when frames are stored out of order, so a caller that needs
// them rising must sort.
lk::Result<std::vector<std::int64_t>> packet_times(const std::filesystem::path& path, Container container) {
    auto run = lk::run_capture(lk::Command::from_argv({"ffprobe", "-v", "error", "-protocol_whitelist", "file", "-f", demuxer_for(container),
                            "-select_streams", "v:0", "-show_entries", "packet=pts_time", "-of", "csv=p=0",
                            file_url(path)}));
    if (!run) return lk::err("The video tools could not be started (ffprobe: " + run.error() + ").");
    if (run->status != 0) return lk::err("The video is damaged or in a form that cannot be read.");
    std::vector<std::int64_t> times;
    std::size_t at = 0;
    while (at < run->out.size()) {
        std::size_t end = run->out.find('\n', at);
        if (end == std::string::npos) end = run->out.size();
        std::string line = run->out.substr(at, end - at);
        at = end + 1;
        // Packets without a time are skipped, so the list can be shorter than the number of
        // packets.
        if (!line.empty() && line != "N/A") times.push_back(std::llround(std::atof(line.c_str()) * 1e9));
    }
    return times;
}

lk::Status check_video(const VideoInfo& info) {
    if (!info.has_video) return lk::err("The file holds no video picture.");
    // The product is taken in double because two large int sides could overflow.
    if (static_cast<double>(info.width) * info.height > kMaxFramePixels)
        return lk::err("The video's frames are too large to protect.");
    return lk::success();
}

lk::Result<VideoInfo> probe_video(const std::filesystem::path& path, Container container) {
    auto info = probe_media(path, container);
    if (!info) return info;
    if (auto s = check_video(*info); !s) return lk::err(s.error());
    return info;
}

}  // namespace lke
