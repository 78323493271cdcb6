// The EXIF cleaner on any bytes a picture's EXIF block may hold. What it
// keeps is judged by another reader, libexif, which follows a GPS pointer
// from any IFD: no location and no thumbnail may be found there. The input
// is also planted as a value beside a known position linked from both places
// a GPS pointer may stand: the position's bytes must be gone, the camera's
// name kept.

#include <libexif/exif-data.h>

#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "media/exif_edit.h"
#include "media/exif_orientation.h"

namespace {

const std::string kPosition = "48 51 N 2 21 E, planted";

std::string le(std::uint32_t v, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
    return s;
}

// A 12-byte entry whose value lies at offset (or inline, when it fits).
std::string entry(std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
    return le(tag, 2) + le(type, 2) + le(count, 4) + le(value, 4);
}

// The first IFD names the camera and links the EXIF IFD and a GPS IFD; the
// EXIF IFD holds the input as a user comment and links the GPS IFD too.
std::string planted(const std::string& value) {
    const std::uint32_t ifd0 = 8, exif = ifd0 + 2 + 3 * 12 + 4, gps = exif + 2 + 2 * 12 + 4, data = gps + 2 + 12 + 4;
    const std::uint32_t make = data, position = make + 10, note = position + static_cast<std::uint32_t>(kPosition.size());
    return "II" + le(42, 2) + le(ifd0, 4) +                                                                 //
           le(3, 2) + entry(0x010F, 2, 10, make) + entry(0x8769, 4, 1, exif) + entry(0x8825, 4, 1, gps) + le(0, 4) +  //
           le(2, 2) + entry(0x8825, 4, 1, gps) + entry(0x9286, 7, static_cast<std::uint32_t>(value.size()), note) + le(0, 4) +
           le(1, 2) + entry(0x001B, 7, static_cast<std::uint32_t>(kPosition.size()), position) + le(0, 4) +  //
           std::string("Larkspire", 10) + kPosition + value;
}

struct Found {
    bool location = false, thumbnail = false;
    std::string make;
};

Found read_with_libexif(const std::string& tiff) {
    Found found;
    const std::string app1 = std::string("Exif\0\0", 6) + tiff;
    ExifData* ed = exif_data_new();
    exif_data_unset_option(ed, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_load_data(ed, reinterpret_cast<const unsigned char*>(app1.data()), static_cast<unsigned>(app1.size()));
    found.location = ed->ifd[EXIF_IFD_GPS]->count > 0;
    found.thumbnail = ed->size > 0;
    if (ExifEntry* e = exif_content_get_entry(ed->ifd[EXIF_IFD_0], EXIF_TAG_MAKE)) {
        char text[64];
        found.make = exif_entry_get_value(e, text, sizeof text);
    }
    exif_data_unref(ed);
    return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string block(fuzz::text_of(data, size));
    for (bool turned : {false, true}) {
        std::string tiff = block;
        if (!lke::clean_exif(tiff, turned).readable) continue;
        const Found found = read_with_libexif(tiff);
        FUZZ_CHECK(!found.location && !found.thumbnail);
    }

    std::string tiff = planted(block);
    if (tiff.size() <= lke::kExifBytes) {
        const lke::ExifEdit edit = lke::clean_exif(tiff, false);
        FUZZ_CHECK(edit.readable && edit.had_location);
        FUZZ_CHECK(block.find(kPosition) != std::string::npos || tiff.find(kPosition) == std::string::npos);
        const Found found = read_with_libexif(tiff);
        FUZZ_CHECK(!found.location && found.make == "Larkspire");
    }

    const int turn = lke::exif_orientation(std::string("Exif\0\0", 6) + block);
    FUZZ_CHECK(turn >= 1 && turn <= 8);
    return 0;
}
