#include "media/picture_metadata.h"

#include <regex>

#include "media/exif_edit.h"
#include "media/tags.h"

namespace lke {

std::string xmp_without_location(const std::string& xmp, bool& removed) {
    // properties whose name starts with GPS (exif:GPSLatitude, drone-dji:GpsLongitude, ...):
    // as attributes, as empty elements, and as elements with content
    static const std::regex attribute(R"re(\s+[A-Za-z][\w.-]*:[Gg][Pp][Ss][\w.-]*\s*=\s*("[^"]*"|'[^']*'))re");
    static const std::regex empty(R"re(<([A-Za-z][\w.-]*:[Gg][Pp][Ss][\w.-]*)\b[^>]*/>)re");
    static const std::regex element(R"re(<([A-Za-z][\w.-]*:[Gg][Pp][Ss][\w.-]*)\b[^>]*>[\s\S]*?</\1\s*>)re");
    std::string out = std::regex_replace(xmp, attribute, "");
    out = std::regex_replace(out, empty, "");
    out = std::regex_replace(out, element, "");
    if (out != xmp) removed = true;
    return out;
}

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
        bool removed = false;
        m.xmp = xmp_without_location(m.xmp, removed);
        m.located = m.located || removed;
    }
}

std::vector<std::string> metadata_warnings(const PictureMetadata& m) {
    std::vector<std::string> w;
    if (m.located) w.push_back(kLocationWarning);
    w.insert(w.end(), m.left_out.begin(), m.left_out.end());
    return w;
}

}  // namespace lke
