#pragma once
// Cleans a JPEG's Photoshop block (APP13): of its resources only the IPTC
// record (captions, credits, keywords) comes along, read by exiv2 and written
// anew without its location datasets. The others are left out and named:
// copies of the EXIF or the XMP, which can hold the position too, a
// thumbnail of the unprotected picture, Photoshop's own settings.

#include <string>
#include <vector>

namespace lke {

struct PhotoshopEdit {
    bool readable = true;  // false: the block could not be read; nothing is kept
    bool had_location = false;
    bool had_others = false;               // resources besides the IPTC record, which are left out
    std::vector<std::string> others_named;  // what some of them held, in words ("a copy of the EXIF")
};

// block: the resources after "Photoshop 3.0\0", which become the IPTC record's alone.
PhotoshopEdit clean_photoshop(std::string& block);

}  // namespace lke
