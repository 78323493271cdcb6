#include "media/exif_edit.h"

#include <cstdint>
#include <set>
#include <stdexcept>
#include <vector>

#include <exiv2/exiv2.hpp>

#include "media/exiv2_calls.h"
#include "media/tags.h"
#include "media/tiff_view.h"

namespace lke {

namespace {

constexpr std::uint32_t kExifIfd = 0x8769, kGpsIfd = 0x8825, kInteropIfd = 0xA005, kSubIfds = 0x014A;
constexpr std::size_t kMostTables = 64;

// exiv2 copies every value it reads, and nothing keeps values from sharing
// bytes: tables that all name one large value would make a 64 KiB block
// cost gigabytes. The tables it may follow are walked first and what their
// values take is added up.
std::uint64_t value_bytes(const TiffView& t) {
    std::vector<std::size_t> to_visit = {t.first_ifd()};
    std::set<std::size_t> seen;
    std::uint64_t sum = 0;
    while (!to_visit.empty()) {
        const std::size_t at = to_visit.back();
        to_visit.pop_back();
        if (at == 0 || !seen.insert(at).second) continue;
        if (seen.size() > kMostTables) return UINT64_MAX;
        const auto entries = t.ifd(at);
        if (!entries) continue;
        sum += t.ifd_bytes(at);
        for (const TiffEntry& e : *entries) {
            if (!e.fits) continue;
            sum += e.value_bytes;
            const bool link = e.tag == kExifIfd || e.tag == kGpsIfd || e.tag == kInteropIfd || e.tag == kSubIfds;
            if (link && (e.type == 4 || e.type == 13))
                for (std::size_t i = 0; i < e.count && i < kMostTables; ++i) to_visit.push_back(t.u32(e.value_at + 4 * i));
        }
        to_visit.push_back(t.u32(t.next_link(at)));
    }
    return sum;
}

}  // namespace

std::string_view exif_tiff(std::string_view data) {
    if (data.size() >= 6 && data.substr(0, 6) == std::string_view("Exif\0\0", 6)) data.remove_prefix(6);
    return data;
}

ExifEdit clean_exif(std::string& tiff, bool turned) {
    const ExifEdit unreadable{false, false, false, false};
    const TiffView view(tiff);
    if (tiff.size() > kExifBytes || !view.valid() || value_bytes(view) > 2 * tiff.size()) return unreadable;
    ExifEdit edit;
    std::string out;
    const bool read = exiv2_call([&] {
        Exiv2::ExifData data;
        const Exiv2::ByteOrder order =
            Exiv2::ExifParser::decode(data, reinterpret_cast<const Exiv2::byte*>(tiff.data()), static_cast<std::uint32_t>(tiff.size()));
        if (order == Exiv2::invalidByteOrder) throw std::runtime_error("not EXIF");
        for (auto it = data.begin(); it != data.end();) {
            // a GPS pointer exiv2 does not follow (one in the EXIF block) is taken out with the rest
            const bool location = it->groupName() == "GPSInfo" || it->tag() == kGpsIfd || is_location_name(it->tagName());
            const bool thumbnail = it->groupName() == "Thumbnail";
            // notes exiv2 knows are read into their own groups; these are bytes it could not read
            const bool opaque = it->key() == "Exif.Photo.MakerNote";
            edit.had_location = edit.had_location || location;
            edit.had_thumbnail = edit.had_thumbnail || thumbnail;
            edit.had_opaque_notes = edit.had_opaque_notes || opaque;
            it = location || thumbnail || opaque ? data.erase(it) : std::next(it);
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
