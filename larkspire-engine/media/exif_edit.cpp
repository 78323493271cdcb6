#include "media/exif_edit.h"

#include <cstdint>
#include <iterator>
#include <set>
#include <stdexcept>
#include <vector>

#include <exiv2/exiv2.hpp>

#include "media/exiv2_calls.h"
#include "media/tags.h"
#include "media/tiff_view.h"

namespace lke {

namespace {

constexpr std::uint32_t kExifIfd = 0x8769, kGpsIfd = 0x8825, kInteropIfd = 0xA005, kSubIfds = 0x014A, kMakerNote = 0x927C;
constexpr std::size_t kMostTables = 64;

// What the standard tables of a block hold, walked before exiv2 reads it.
struct Tables {
    std::uint64_t value_bytes = 0;
    std::vector<std::size_t> maker_notes;  // where each maker's note entry stands
};

// exiv2 copies every value it reads, and nothing keeps values from sharing
// bytes: tables that all name one large value make a 64 KiB block cost
// hundreds of megabytes. So what the values of the tables it follows take is
// added up first. A maker's notes hold tables only exiv2 knows, and what
// they hold only their maker does: they are not read at all.
Tables walk(const TiffView& t) {
    Tables found;
    std::vector<std::size_t> to_visit = {t.first_ifd()};
    std::set<std::size_t> seen;
    while (!to_visit.empty()) {
        const std::size_t at = to_visit.back();
        to_visit.pop_back();
        if (at == 0 || !seen.insert(at).second) continue;
        if (seen.size() > kMostTables) return {UINT64_MAX, {}};
        const auto entries = t.ifd(at);
        if (!entries) continue;
        found.value_bytes += t.ifd_bytes(at);
        for (const TiffEntry& e : *entries) {
            if (e.tag == kMakerNote) found.maker_notes.push_back(e.at);
            if (!e.fits || e.tag == kMakerNote) continue;
            found.value_bytes += e.value_bytes;
            const bool link = e.tag == kExifIfd || e.tag == kGpsIfd || e.tag == kInteropIfd || e.tag == kSubIfds;
            if (link && (e.type == 4 || e.type == 13))
                for (std::size_t i = 0; i < e.count && i < kMostTables; ++i) to_visit.push_back(t.u32(e.value_at + 4 * i));
        }
        to_visit.push_back(t.u32(t.next_link(at)));
    }
    return found;
}

}  // namespace

std::string_view exif_tiff(std::string_view data) {
    if (data.size() >= 6 && data.substr(0, 6) == std::string_view("Exif\0\0", 6)) data.remove_prefix(6);
    return data;
}

ExifEdit clean_exif(std::string& tiff, bool turned) {
    const ExifEdit unreadable{false, false, false, false};
    if (tiff.size() > kExifBytes || !TiffView(tiff).valid()) return unreadable;
    const Tables tables = walk(TiffView(tiff));
    if (tables.value_bytes > 2 * tiff.size()) return unreadable;
    ExifEdit edit;
    edit.had_maker_notes = !tables.maker_notes.empty();
    // exiv2 reads a copy whose maker's note entries hold nothing (a count of 0 in either byte order)
    std::string read_copy = tiff;
    for (std::size_t at : tables.maker_notes) read_copy.replace(at + 4, 4, 4, '\0');
    std::string out;
    const bool read = exiv2_call([&] {
        Exiv2::ExifData data;
        const Exiv2::ByteOrder order =
            Exiv2::ExifParser::decode(data, reinterpret_cast<const Exiv2::byte*>(read_copy.data()), static_cast<std::uint32_t>(read_copy.size()));
        if (order == Exiv2::invalidByteOrder) throw std::runtime_error("not EXIF");
        for (auto it = data.begin(); it != data.end();) {
            // a GPS pointer exiv2 does not follow (one in the EXIF block) is taken out with the rest
            const bool location = it->groupName() == "GPSInfo" || it->tag() == kGpsIfd || is_location_name(it->tagName());
            const bool thumbnail = it->groupName() == "Thumbnail";
            // any notes read all the same, from a table the walk above did not know
            const bool notes = it->tag() == kMakerNote || Exiv2::ExifTags::isMakerGroup(it->groupName());
            edit.had_location = edit.had_location || location;
            edit.had_thumbnail = edit.had_thumbnail || thumbnail;
            edit.had_maker_notes = edit.had_maker_notes || notes;
            it = location || thumbnail || notes ? data.erase(it) : std::next(it);
        }
        const auto orientation = data.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
        if (turned && orientation != data.end() && orientation->toLong() != 1) {
            const long turn = orientation->toLong();
            orientation->setValue("1");
            // the picture's own sizes follow its turn
            const auto width = data.findKey(Exiv2::ExifKey("Exif.Photo.PixelXDimension"));
            const auto height = data.findKey(Exiv2::ExifKey("Exif.Photo.PixelYDimension"));
            if (turn >= 5 && turn <= 8 && width != data.end() && height != data.end()) {
                // as text, which each reads back into its own type
                const std::string w = width->toString();
                width->setValue(height->toString());
                height->setValue(w);
            }
        }
        Exiv2::Blob blob;
        if (!data.empty()) Exiv2::ExifParser::encode(blob, order, data);
        out.assign(blob.begin(), blob.end());
    });
    if (!read) return unreadable;
    tiff = std::move(out);
    return edit;
}

}  // namespace lke
