/*
 * Runs a picture's EXIF, XMP and Photoshop blocks through their cleaners and gathers the findings
 * in the PictureMetadata itself: located for a position found, left_out for what was lost.
 * metadata_warnings then turns both into the list for the user, so it gives the full picture only
 * after cleaning and any fitting to the output format.
 */
#include "media/picture_metadata.h"

#include "media/exif_edit.h"
#include "media/exiv2_calls.h"
#include "media/photoshop_edit.h"
#include "media/tags.h"
#include "media/xmp_edit.h"
#include "util/text.h"

namespace lke {

void ready_metadata() { ready_exiv2(); }

void clean_metadata(PictureMetadata& m, bool turned) {
    if (!m.exif.empty()) {
        ExifEdit edit = clean_exif(m.exif, turned);
        if (!edit.readable) {
            // what cannot be read cannot be cleaned of location either
            m.exif.clear();
            m.left_out.push_back("The picture's EXIF data could not be read and was left out.");
        }
        // Or-ed with the earlier value, because the reader may already have set it:
        // read_png_metadata does so for a PNG text whose keyword names a location.
        m.located = m.located || edit.had_location;
        if (edit.had_thumbnail)
            m.left_out.push_back("The EXIF thumbnail (a small copy of the unprotected picture) was left out.");
        if (edit.had_maker_notes)
            m.left_out.push_back("The camera maker's own notes in the EXIF data were left out.");
    }
    if (!m.xmp.empty()) {
        XmpEdit edit = clean_xmp(m.xmp);
        if (!edit.readable) {
            m.xmp.clear();
            m.left_out.push_back("The picture's XMP data could not be read and was left out.");
        }
        m.located = m.located || edit.had_location;
    }
    if (!m.iptc.empty()) {
        PhotoshopEdit edit = clean_photoshop(m.iptc);
        if (!edit.readable) {
            // clean_photoshop leaves an unreadable block as it was, so without this the raw data
            // would travel on to the copy.
            m.iptc.clear();
            m.left_out.push_back("The picture's Photoshop data (IPTC) could not be read and was left out.");
        }
        m.located = m.located || edit.had_location;
        // Resources can be present without a name for them; the brackets are then omitted and the
        // sentence reads "other than its IPTC was left out."
        if (edit.had_others)
            m.left_out.push_back("The picture's Photoshop data other than its IPTC" +
                                 (edit.others_named.empty() ? "" : " (" + listed(edit.others_named) + ")") +
                                 " was left out.");
    }
}

std::vector<std::string> metadata_warnings(const PictureMetadata& m) {
    std::vector<std::string> w;
    // The location warning comes first, ahead of the losses in the order they were noted.
    if (m.located) w.push_back(kLocationWarning);
    w.insert(w.end(), m.left_out.begin(), m.left_out.end());
    return w;
}

}  // namespace lke
