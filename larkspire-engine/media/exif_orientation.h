#pragma once
// Cameras store pictures sideways and name the turn in EXIF; viewers apply it.
// We apply it on reading, so the protected picture (written without EXIF)
// shows the same way up.

#include <string_view>

#include "media/image.h"

namespace lke {

// The EXIF orientation (1 to 8) from the body of an APP1 segment that starts
// with "Exif\0\0"; 1 when there is none or it cannot be read.
int exif_orientation(std::string_view app1);

// Turns or mirrors the picture as the orientation says.
Image apply_orientation(Image image, int orientation);

// Orientations 5 to 8 swap width and height.
inline bool orientation_swaps_sides(int orientation) { return orientation >= 5 && orientation <= 8; }

}  // namespace lke
