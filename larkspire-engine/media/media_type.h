#pragma once
// The three kinds of media the engine protects.

#include <string_view>

namespace lke {

enum class MediaType { Image, Audio, Video };
std::string_view media_type_name(MediaType type);  // "image", "audio", "video"

}  // namespace lke
