/*
 * Tells what a file is from its content, or why it cannot be used. identify_file matches the first
 * bytes against the supported containers; identify_media and probe_record build on it and look
 * into the streams when the container counts as video, because such a file may hold only sound.
 * probe_record puts failures into the record it returns, while the other two answer with an error
 * result.
 */
#include "media/probe.h"

#include <cmath>

#include "media/picture_files.h"
#include "media/sound_files.h"
#include "media/sound_length.h"
#include "media/video_probe.h"
#include "platform/fd_io.h"

namespace lke {

namespace {

constexpr const char* kUnsupported =
    "This kind of file is not supported. Use PNG, JPEG or WebP pictures, WAV, MP3, FLAC, OGG or M4A sound, "
    "or MP4, MOV or MKV video.";
constexpr const char* kNothingToProtect = "The file holds no video picture or sound.";

// 2.34567 to 3 decimals is scaled to 2345.67, rounded to 2346 and divided back to 2.346.
double rounded(double v, int decimals) {
    double scale = std::pow(10.0, decimals);
    return std::round(v * scale) / scale;
}

}  // namespace

lk::Result<Container> identify_file(const InputFile& input) {
    auto head = lk::read_head(input.path(), kSniffBytes);
    if (!head) return lk::err("The file could not be opened: " + head.error());
    auto container = sniff_container(*head);
    if (!container) return lk::err(kUnsupported);
    return *container;
}

lk::Result<MediaKind> identify_media(const InputFile& input) {
    auto container = identify_file(input);
    if (!container) return lk::err(container.error());
    // The container's usual type is only a first answer. Video containers are probed further and
    // may turn out to be sound; for the others streams stays empty.
    MediaKind kind{*container, container_info(*container).type, std::nullopt};
    if (kind.type == MediaType::Video) {
        auto streams = probe_media(input.path(), *container, input.name());
        if (!streams) return lk::err(streams.error());
        if (!streams->has_video && !streams->has_audio) return lk::err(kNothingToProtect);
        if (!streams->has_video) kind.type = MediaType::Audio;
        kind.streams = std::move(*streams);
    }
    return kind;
}

nlohmann::json probe_record(const std::filesystem::path& path) {
    nlohmann::json r = nlohmann::json::object();
    r["ext"] = lower_extension(path);
    // With an error code file_size does not throw, so a size that cannot be read is simply left
    // out of the record.
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (!ec) r["size"] = size;

    auto input = InputFile::open(path);
    // A record with an error keeps ext and, where known, size, but has no type: that is set only
    // at the very end, once every check has passed.
    if (!input) {
        r["error"] = input.error();
        return r;
    }
    auto container = identify_file(*input);
    if (!container) {
        r["error"] = container.error();
        return r;
    }
    MediaType type = container_info(*container).type;
    switch (type) {
        case MediaType::Image: {
            auto header = read_picture_header(input->path(), *container);
            if (!header) {
                r["error"] = header.error();
                return r;
            }
            // refused here rather than after the user has started the run
            if (static_cast<double>(header->width) * header->height > kMaxPicturePixels) {
                r["error"] = kPictureTooLarge;
                return r;
            }
            r["width"] = header->width;
            r["height"] = header->height;
            // The product is taken in double so that two large sides cannot overflow an integer;
            // 4000 by 3000 gives 12 megapixels.
            r["megapixels"] = rounded(static_cast<double>(header->width) * header->height / 1e6, 2);
            break;
        }
        case MediaType::Audio: {
            // libsndfile takes such a header at its word (and answers millions of years)
            if (declares_impossible_length(input->path(), *container)) {
                r["error"] = kImpossibleLength;
                return r;
            }
            auto sound = SoundFile::open_read(input->path());
            if (!sound) {
                r["error"] = sound.error();
                return r;
            }
            r["seconds"] = rounded(sound->info().seconds(), 3);
            break;
        }
        case MediaType::Video: {
            auto streams = probe_media(input->path(), *container, input->name());
            if (!streams) {
                r["error"] = streams.error();
                return r;
            }
            if (!streams->has_video && streams->has_audio) {
                // Changing type here makes the record say sound at the end, and the break passes
                // over check_video, so a file without a picture is not held to the checks for
                // video.
                type = MediaType::Audio;
                r["seconds"] = rounded(streams->seconds, 3);
                break;
            }
            if (!streams->has_video) {
                r["error"] = kNothingToProtect;
                return r;
            }
            if (auto s = check_video(*streams); !s) {
                r["error"] = s.error();
                return r;
            }
            r["width"] = streams->width;
            r["height"] = streams->height;
            r["seconds"] = rounded(streams->seconds, 3);
            break;
        }
    }
    r["type"] = media_type_name(type);
    return r;
}

}  // namespace lke
