// The XMP cleaner on any text. What it keeps is read again by another XML
// reader, libxml2: no element or attribute in it is named as a location,
// whatever its prefix or namespace. The input is also planted, made safe as
// text, as a description beside a known position written in the forms XMP
// allows: the position must be gone, the description kept.

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "media/xmp_edit.h"

namespace {

const std::string kPosition = "48,51.24N";

bool location_name(const xmlChar* name) {
    std::string n(reinterpret_cast<const char*>(name));
    std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return std::tolower(c); });
    return n.rfind("gps", 0) == 0 || (n.find("location") != std::string::npos && n != "subjectlocation");
}

// Whether libxml2 reads the packet and finds a location name in it; a packet it
// cannot read (too deep for it, say) is judged by the planted case alone.
bool names_location(const std::string& xmp) {
    xmlDocPtr doc = xmlReadMemory(xmp.data(), static_cast<int>(xmp.size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) return false;
    bool found = false;
    std::vector<xmlNodePtr> to_visit = {xmlDocGetRootElement(doc)};
    while (!to_visit.empty() && !found) {
        xmlNodePtr node = to_visit.back();
        to_visit.pop_back();
        for (; node; node = node->next) {
            if (node->type != XML_ELEMENT_NODE) continue;
            found = found || location_name(node->name);
            for (xmlAttrPtr a = node->properties; a; a = a->next) found = found || location_name(a->name);
            to_visit.push_back(node->children);
        }
    }
    xmlFreeDoc(doc);
    return found;
}

std::string as_plain_text(const std::string& input) {
    std::string text = input;
    for (char& c : text)
        if (c < 0x20 || c > 0x7E || c == '<' || c == '>' || c == '&' || c == '"') c = '.';
    return text;
}

// (A packet that writes one namespace both with a prefix and as a default is
// refused by the XMP toolkit, so each form has a namespace of its own here.)
std::string planted(const std::string& description) {
    return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
           "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
           "xmlns:drone-dji=\"http://www.dji.com/drone-dji/1.0/\" "
           "xmlns:Iptc4xmpExt=\"http://iptc.org/std/Iptc4xmpExt/2008-02-29/\" drone-dji:GpsLatitude=\"" + kPosition + "\">"
           "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">" + description + "</rdf:li></rdf:Alt></dc:description>"
           "<GPSLongitude xmlns=\"http://ns.adobe.com/exif/1.0/\">" + kPosition + "</GPSLongitude>"
           "<Iptc4xmpExt:LocationCreated><rdf:Bag><rdf:li rdf:parseType=\"Resource\">"
           "<Iptc4xmpExt:City>" + kPosition + "</Iptc4xmpExt:City></rdf:li></rdf:Bag></Iptc4xmpExt:LocationCreated>"
           "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string packet(fuzz::text_of(data, size));
    std::string xmp = packet;
    if (lke::clean_xmp(xmp).readable) FUZZ_CHECK(!names_location(xmp));

    const std::string description = as_plain_text(packet);
    std::string planted_xmp = planted(description);
    if (planted_xmp.size() <= lke::kXmpBytes) {
        const lke::XmpEdit edit = lke::clean_xmp(planted_xmp);
        FUZZ_CHECK(edit.readable && edit.had_location);
        FUZZ_CHECK(!names_location(planted_xmp));
        FUZZ_CHECK(description.find(kPosition) != std::string::npos || planted_xmp.find(kPosition) == std::string::npos);
        // an empty description is no property at all
        if (description.find_first_not_of(' ') != std::string::npos)
            FUZZ_CHECK(planted_xmp.find("dc:description") != std::string::npos);
    }
    return 0;
}
