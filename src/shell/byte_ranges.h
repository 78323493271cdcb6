#pragma once
// Byte ranges of the asset server: what a Range header asks of a body, and the
// response that answers it. Ranges that overlap or touch are served once, and a
// request for many pieces gets the whole body instead, so no request makes the
// server send more than the body and a little framing.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shell {

// More pieces than this (after merging) are answered with the whole body.
inline constexpr std::size_t max_byte_ranges = 16;

struct ByteRange {
    std::uint64_t first;
    std::uint64_t last;  // inclusive
};

struct RangeRequest {
    enum class Answer { whole, ranges, unsatisfiable } answer = Answer::whole;
    std::vector<ByteRange> ranges;  // sorted, apart from each other
};

// What `header` (the Range header's value, "" when there is none) asks of a body
// of `size` bytes. A header that is not a well-formed "bytes=" set is ignored.
RangeRequest read_range_header(std::string_view header, std::uint64_t size);

// One piece of a response body: literal text, or `length` bytes of the content
// from `offset`.
struct BodyPiece {
    std::string text;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

struct RangedResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Length
    std::vector<BodyPiece> body;
    std::uint64_t length() const;  // of the body
};

// 200 with the whole content, 206 with one range or a multipart/byteranges body
// (parts separated by `boundary`), or 416.
RangedResponse ranged_response(const RangeRequest& request, std::uint64_t size, const std::string& content_type,
                               const std::string& boundary);

}  // namespace shell
