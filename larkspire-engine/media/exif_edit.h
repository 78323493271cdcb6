#pragma once
// Cleans a picture's EXIF (its TIFF structure): exiv2 reads it, location
// (the GPS block, wherever a pointer to it stands) and the thumbnail (a small
// copy of the unprotected picture) are taken out, the orientation is reset
// when the picture has already been turned, and the block is written anew
// from what was read. A maker's notes (private to each maker, read only in
// part by anyone else) are left out. A block exiv2 cannot read whole is left
// out whole.

#include <string>
#include <string_view>

namespace lke {

struct ExifEdit {
    bool readable = true;  // false: the block could not be read; nothing is kept
    bool had_location = false;
    bool had_thumbnail = false;
    bool had_maker_notes = false;
};

// tiff: the bytes after "Exif\0\0". turned: the pixels were turned by the
// orientation, which then becomes 1 (and the pixel sizes it names swap).
ExifEdit clean_exif(std::string& tiff, bool turned);

// The EXIF's TIFF bytes from an APP1 body or an EXIF chunk, with or without "Exif\0\0" in front.
std::string_view exif_tiff(std::string_view data);

// The most EXIF that is read: what one JPEG segment holds, as cameras write it.
inline constexpr std::size_t kExifBytes = 65535;

}  // namespace lke
