#include "media/xmp_edit.h"

#include <iterator>
#include <stdexcept>
#include <string_view>

#include <exiv2/exiv2.hpp>

#include "media/exiv2_calls.h"
#include "media/tags.h"

namespace lke {

namespace {

// A property's path as exiv2 names it, "LocationCreated[1]/Iptc4xmpExt:City"
// or "title[1]/?xml:lang": whether any step of it is a location.
bool names_location(std::string_view path) {
    for (std::size_t from = 0; from <= path.size();) {
        std::size_t to = path.find('/', from);
        if (to == std::string_view::npos) to = path.size();
        std::string_view step = path.substr(from, to - from);
        step = step.substr(0, step.find('['));
        if (const std::size_t colon = step.rfind(':'); colon != std::string_view::npos) step.remove_prefix(colon + 1);
        if (is_location_name(std::string(step))) return true;
        from = to + 1;
    }
    return false;
}

}  // namespace

XmpEdit clean_xmp(std::string& xmp) {
    if (xmp.size() > kXmpBytes) return {false, false};
    XmpEdit edit;
    std::string out;
    const bool read = exiv2_call([&] {
        // a packet registers the namespaces it declares, for the whole process:
        // each is read with none but exiv2's own, so none is written under another's
        Exiv2::XmpProperties::unregisterNs();
        Exiv2::XmpData data;
        if (Exiv2::XmpParser::decode(data, xmp) != 0) throw std::runtime_error("not XMP");
        for (auto it = data.begin(); it != data.end();) {
            const bool location = names_location(it->tagName());
            edit.had_location = edit.had_location || location;
            it = location ? data.erase(it) : std::next(it);
        }
        // no padding for editing in place: the file is written whole anyway
        const auto format = Exiv2::XmpParser::useCompactFormat | Exiv2::XmpParser::readOnlyPacket;
        if (!data.empty() && Exiv2::XmpParser::encode(out, data, static_cast<std::uint16_t>(format)) != 0)
            throw std::runtime_error("XMP not written");
    });
    if (!read) return {false, false};
    xmp = std::move(out);
    return edit;
}

}  // namespace lke
