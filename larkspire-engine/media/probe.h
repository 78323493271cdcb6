#pragma once
// What the app shows of a file before protecting it: its kind, size, frame
// size and length, or the reason it cannot be used.

#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

#include "media/input_file.h"
#include "media/media_kind.h"
#include "media/video_probe.h"
#include "platform/result.h"

namespace lke {

// The supported kind of the file's content, or why it has none (in words for the user).
lk::Result<Container> identify_file(const InputFile& input);

// The container and what it holds: MP4 and Matroska files are video when
// they hold a moving picture and sound when they hold only sound (M4A, MKA).
struct MediaKind {
    Container container;
    MediaType type;
    std::optional<VideoInfo> streams;  // what the kind was told by (MP4 and Matroska), for the run to go on with
};
lk::Result<MediaKind> identify_media(const InputFile& input);

// One record: type, ext, size and what the kind has (width, height, seconds,
// megapixels), or error when the file cannot be used.
nlohmann::json probe_record(const std::filesystem::path& path);

}  // namespace lke
