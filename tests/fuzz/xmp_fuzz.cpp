// The XMP cleaner on any text: linear in time, no recursion, and what it has
// cleaned is still well-formed and holds no location when it is read again.
// A packet it cannot read is left as it was (the caller drops it).

#include <string>

#include "fuzz_check.h"
#include "media/xmp_edit.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string packet(fuzz::text_of(data, size));
    std::string xmp = packet;
    const lke::XmpEdit edit = lke::clean_xmp(xmp);
    if (!edit.readable || !edit.had_location) {
        FUZZ_CHECK(!edit.had_location && xmp == packet);
        return 0;
    }
    FUZZ_CHECK(xmp.size() < packet.size());
    const lke::XmpEdit again = lke::clean_xmp(xmp);
    FUZZ_CHECK(again.readable && !again.had_location);
    return 0;
}
