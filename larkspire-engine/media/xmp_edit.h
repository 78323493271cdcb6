#pragma once
// Cleans a picture's XMP: exiv2 reads the packet (every form of RDF/XML: as
// attributes, as elements, under a default namespace, in structures), every
// property whose name, or the name of a structure it stands in, is a
// location is taken out, and the packet is written anew from what was read.

#include <string>

namespace lke {

struct XmpEdit {
    bool readable = true;  // false: the packet could not be read; nothing is kept
    bool had_location = false;
};

XmpEdit clean_xmp(std::string& xmp);

// The most XMP that is read: its reader takes some thirty times the packet.
inline constexpr std::size_t kXmpBytes = 2 << 20;

}  // namespace lke
