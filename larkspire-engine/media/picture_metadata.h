#pragma once
// What a picture says about itself besides its pixels, on its way to the
// protected copy: EXIF (camera, date, artist, copyright, resolution), XMP,
// IPTC, resolution, comments and PNG's own descriptive chunks. A block comes
// along only as it was read and written anew: location never does, and
// whatever cannot come along is named for the run's warnings.

#include <string>
#include <vector>

namespace lke {

struct PictureMetadata {
    std::string exif;  // the TIFF structure EXIF holds (after "Exif\0\0")
    std::string xmp;   // the XMP packet
    std::string iptc;  // Photoshop's resource block (JPEG APP13 after "Photoshop 3.0\0"); once cleaned, the IPTC record alone
    int density_unit = 0;              // 0: only an aspect, 1: per inch, 2: per centimetre
    int density_x = 0, density_y = 0;  // 0: none given
    std::vector<std::string> comments;    // JPEG comments
    std::vector<std::string> png_chunks;  // whole PNG chunks carried as they are (length, type, data, CRC)
    bool located = false;                 // location data was found (and is not carried)
    std::vector<std::string> left_out;    // what could not come along, in words
};

// Sets up the metadata library; the engine calls it before any thread starts.
void ready_metadata();

// Reads the EXIF, XMP and Photoshop blocks and writes them anew without
// location, the EXIF thumbnail or anything that could not be read; resets the
// orientation when the pixels have already been turned. A block that cannot
// be read is left out whole, with a warning.
void clean_metadata(PictureMetadata& m, bool turned);

// The warnings for what did not come along.
std::vector<std::string> metadata_warnings(const PictureMetadata& m);

}  // namespace lke
