/*
 * Gives each media type its lower-case English word, with "image" for any value outside the enum.
 */
#include "media/media_type.h"

namespace lke {

std::string_view media_type_name(MediaType type) {
    switch (type) {
        case MediaType::Image: return "image";
        case MediaType::Audio: return "audio";
        case MediaType::Video: return "video";
    }
    return "image";
}

}  // namespace lke
