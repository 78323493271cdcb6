// The EXIF cleaner on any bytes a picture's EXIF block may hold: it never
// reads or writes outside them, edits in place, and what it has cleaned holds
// neither location nor thumbnail when it is read again.

#include <string>

#include "fuzz_check.h"
#include "media/exif_edit.h"
#include "media/exif_orientation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string block(fuzz::text_of(data, size));
    for (bool turned : {false, true}) {
        std::string tiff = block;
        const lke::ExifEdit edit = lke::clean_exif(tiff, turned);
        FUZZ_CHECK(tiff.size() == block.size());
        if (!edit.readable) continue;
        const lke::ExifEdit again = lke::clean_exif(tiff, false);
        FUZZ_CHECK(again.readable && !again.had_location && !again.had_thumbnail);
    }
    const int turn = lke::exif_orientation(std::string("Exif\0\0", 6) + block);
    FUZZ_CHECK(turn >= 1 && turn <= 8);
    return 0;
}
