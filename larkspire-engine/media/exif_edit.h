#pragma once
// Edits a picture's EXIF (its TIFF structure) in place, so every offset in it
// (maker notes hold their own) stays right: the location block is wiped and
// unlinked, the thumbnail (a small copy of the unprotected picture) too, and
// the orientation is reset when the picture has already been turned. The block
// comes from the file: an edit that would have to follow a link that leads
// outside it, or wipe a table that stays, leaves the whole block unreadable.

#include <string>
#include <string_view>

namespace lke {

struct ExifEdit {
    bool readable = true;  // false: the structure could not be followed; nothing is kept
    bool had_location = false;
    bool had_thumbnail = false;
};

// tiff: the bytes after "Exif\0\0". turned: the pixels were turned by the
// orientation, which then becomes 1 (and the pixel sizes it names swap).
ExifEdit clean_exif(std::string& tiff, bool turned);

// The EXIF's TIFF bytes from an APP1 body or an EXIF chunk, with or without "Exif\0\0" in front.
std::string_view exif_tiff(std::string_view data);

}  // namespace lke
