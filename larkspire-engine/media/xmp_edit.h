#pragma once
// Takes location out of a picture's XMP: properties whose name starts with GPS
// (exif:GPSLatitude, drone-dji:GpsLongitude, ...), as attributes, as empty
// elements and as elements with content. The packet is read as XML by a scanner
// that keeps no stack of its own calls and reads each byte a bounded number of
// times; everything else stays byte for byte as it was.

#include <string>

namespace lke {

struct XmpEdit {
    bool readable = true;  // false: the packet is not well-formed XML; nothing is kept
    bool had_location = false;
};

XmpEdit clean_xmp(std::string& xmp);

}  // namespace lke
