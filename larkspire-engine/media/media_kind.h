#pragma once
// What a file holds, decided from its first bytes rather than from its name.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "media/media_type.h"

namespace lke {

enum class Container { Png, Jpeg, Webp, Wav, Mp3, Flac, Ogg, IsoMedia, Matroska };

struct ContainerInfo {
    Container container;
    MediaType type;
    std::string_view extension;  // the usual one for writing this kind
    std::string_view name;       // for messages: "PNG", "MP3", ...
};

const ContainerInfo& container_info(Container c);

// Enough bytes to tell every supported kind apart.
inline constexpr std::size_t kSniffBytes = 64;
std::optional<Container> sniff_container(std::string_view head);

// The file name's extension in lower case, without the dot ("" when it has none).
std::string lower_extension(const std::filesystem::path& path);

}  // namespace lke
