#include "media/picture_metadata.h"

#include "media/exif_edit.h"
#include "media/tags.h"
#include "media/xmp_edit.h"

namespace lke {

void clean_metadata(PictureMetadata& m, bool turned) {
    if (!m.exif.empty()) {
        ExifEdit edit = clean_exif(m.exif, turned);
        if (!edit.readable) {
            // what cannot be followed cannot be cleaned of location either
            m.exif.clear();
            m.left_out.push_back("The picture's EXIF data could not be read and was left out.");
        }
        m.located = m.located || edit.had_location;
        if (edit.had_thumbnail)
            m.left_out.push_back("The EXIF thumbnail (a small copy of the unprotected picture) was left out.");
    }
    if (!m.xmp.empty()) {
        XmpEdit edit = clean_xmp(m.xmp);
        if (!edit.readable) {
            m.xmp.clear();
            m.left_out.push_back("The picture's XMP data could not be read and was left out.");
        }
        m.located = m.located || edit.had_location;
    }
}

std::vector<std::string> metadata_warnings(const PictureMetadata& m) {
    std::vector<std::string> w;
    if (m.located) w.push_back(kLocationWarning);
    w.insert(w.end(), m.left_out.begin(), m.left_out.end());
    return w;
}

}  // namespace lke
