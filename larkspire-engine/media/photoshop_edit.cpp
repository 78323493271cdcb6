/*
 * Reduces a Photoshop resource block to its IPTC record without location datasets, and reports
 * what else the block held. The new block is built in a separate string and replaces the caller's
 * only once everything has succeeded, so an unreadable block comes back unchanged and the caller
 * has to discard it.
 */
#include "media/photoshop_edit.h"

#include <cstdint>
#include <iterator>
#include <stdexcept>

#include <exiv2/exiv2.hpp>

#include "media/exiv2_calls.h"
#include "media/tags.h"

namespace lke {

PhotoshopEdit clean_photoshop(std::string& block) {
    PhotoshopEdit edit;
    std::string out;
    const bool read = exiv2_call([&] {
        const auto* bytes = reinterpret_cast<const Exiv2::byte*>(block.data());
        const long size = static_cast<long>(block.size());
        if (!Exiv2::Photoshop::valid(bytes, size)) throw std::runtime_error("not Photoshop resources");
        Exiv2::IptcData iptc;
        const Exiv2::byte* record = nullptr;
        std::uint32_t head = 0, length = 0;
        const int found = Exiv2::Photoshop::locateIptcIrb(bytes, size, &record, &head, &length);
        // 0 means an IPTC record was found, 3 that the block is sound but has none; with 3 the set
        // stays empty.
        if (found != 0 && found != 3) throw std::runtime_error("not Photoshop resources");
        if (found == 0 && Exiv2::IptcParser::decode(iptc, record + head, length) != 0) throw std::runtime_error("not IPTC");
        for (auto it = iptc.begin(); it != iptc.end();) {
            const bool location = is_location_name(it->tagName());
            edit.had_location = edit.had_location || location;
            it = location ? iptc.erase(it) : std::next(it);
        }
        // what stands beside the IPTC record, named where it matters
        edit.had_others = Exiv2::Photoshop::setIptcIrb(bytes, size, Exiv2::IptcData()).size_ > 0;
        const std::pair<std::uint16_t, const char*> named[] = {
            {0x0422, "a copy of the EXIF"}, {0x0424, "a copy of the XMP"}, {0x040C, "a thumbnail"}, {0x0409, "a thumbnail"}};
        // Both thumbnail ids stand side by side in the table, so comparing with the last entry is
        // enough to name a thumbnail once.
        for (auto [id, words] : named)
            if (Exiv2::Photoshop::locateIrb(bytes, size, id, &record, &head, &length) == 0 &&
                (edit.others_named.empty() || edit.others_named.back() != words))
                edit.others_named.push_back(words);
        const Exiv2::DataBuf rebuilt = Exiv2::Photoshop::setIptcIrb(nullptr, 0, iptc);
        out.assign(reinterpret_cast<const char*>(rebuilt.pData_), static_cast<std::size_t>(rebuilt.size_));
    });
    // A fresh result, so that flags set before the failure do not get out.
    if (!read) return {false, false, false, {}};
    block = std::move(out);
    return edit;
}

}  // namespace lke
