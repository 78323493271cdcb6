// The asset server's Range header against a body of any size: the ranges it
// serves lie inside the body, sorted and apart, never more than the limit, and
// the response carries no more than the body and a little framing.

#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "shell/byte_ranges.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // the first eight bytes give the body's size (all sizes, 0 and 2^64 - 1 too), the rest is the header
    std::uint64_t body = 0;
    if (size >= 8) std::memcpy(&body, data, 8);
    const std::string_view header = fuzz::text_of(data, size).substr(size >= 8 ? 8 : size);

    const shell::RangeRequest request = shell::read_range_header(header, body);
    using Answer = shell::RangeRequest::Answer;
    FUZZ_CHECK(request.ranges.size() <= shell::max_byte_ranges);
    FUZZ_CHECK((request.answer == Answer::ranges) == !request.ranges.empty());
    for (std::size_t i = 0; i < request.ranges.size(); ++i) {
        const shell::ByteRange& r = request.ranges[i];
        FUZZ_CHECK(r.first <= r.last && r.last < body);
        if (i > 0) FUZZ_CHECK(request.ranges[i - 1].last + 1 < r.first);
    }

    const std::string boundary = "3d6b6a416f9b5";
    const shell::RangedResponse response = shell::ranged_response(request, body, "image/png", boundary);
    std::uint64_t content = 0, framing = 0;
    for (const shell::BodyPiece& piece : response.body) {
        FUZZ_CHECK(piece.length <= body && piece.offset <= body - piece.length);
        content += piece.length;
        framing += piece.text.size();
    }
    FUZZ_CHECK(content <= body);
    FUZZ_CHECK(framing <= (request.ranges.size() + 1) * (boundary.size() + 128));
    return 0;
}
