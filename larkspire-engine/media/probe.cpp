#include "media/probe.h"

#include <cerrno>
#include <cmath>
#include <sys/stat.h>

#include "media/picture_files.h"
#include "media/sound_files.h"
#include "media/sound_length.h"
#include "media/video_probe.h"
#include "platform/system_error.h"
#include "platform/fd_io.h"

namespace lke {

namespace {

constexpr const char* kUnsupported =
    "This kind of file is not supported. Use PNG, JPEG or WebP pictures, WAV, MP3, FLAC, OGG or M4A sound, "
    "or MP4, MOV or MKV video.";
constexpr const char* kNothingToProtect = "The file holds no video picture or sound.";

double rounded(double v, int decimals) {
    double scale = std::pow(10.0, decimals);
    return std::round(v * scale) / scale;
}

}  // namespace

lk::Result<Container> identify_file(const std::filesystem::path& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return lk::err("The file was not found.");
        return lk::err("The file could not be opened: " + lk::last_os_error_text());
    }
    if (S_ISDIR(st.st_mode)) return lk::err("This is a folder, not a file.");
    if (!S_ISREG(st.st_mode)) return lk::err("This is not a regular file.");
    if (st.st_size == 0) return lk::err("The file is empty.");
    auto head = lk::read_head(path, kSniffBytes);
    if (!head) return lk::err("The file could not be opened: " + head.error());
    auto container = sniff_container(*head);
    if (!container) return lk::err(kUnsupported);
    return *container;
}

lk::Result<MediaKind> identify_media(const std::filesystem::path& path) {
    auto container = identify_file(path);
    if (!container) return lk::err(container.error());
    MediaKind kind{*container, container_info(*container).type, std::nullopt};
    if (kind.type == MediaType::Video) {
        auto streams = probe_media(path, *container);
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
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (!ec) r["size"] = size;

    auto container = identify_file(path);
    if (!container) {
        r["error"] = container.error();
        return r;
    }
    MediaType type = container_info(*container).type;
    switch (type) {
        case MediaType::Image: {
            auto header = read_picture_header(path, *container);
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
            r["megapixels"] = rounded(static_cast<double>(header->width) * header->height / 1e6, 2);
            break;
        }
        case MediaType::Audio: {
            auto sound = SoundFile::open_read(path);
            if (!sound) {
                r["error"] = sound.error();
                return r;
            }
            // libsndfile takes such a header at its word (and answers millions of years)
            if (declared_length(path, *container, sound->info().rate, 0).impossible) {
                r["error"] = kImpossibleLength;
                return r;
            }
            r["seconds"] = rounded(sound->info().seconds(), 3);
            break;
        }
        case MediaType::Video: {
            auto streams = probe_media(path, *container);
            if (!streams) {
                r["error"] = streams.error();
                return r;
            }
            if (!streams->has_video && streams->has_audio) {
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
