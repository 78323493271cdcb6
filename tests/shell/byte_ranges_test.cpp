// Byte ranges: what a Range header asks, merged and bounded, and the response
// that answers it.

#include "shell/byte_ranges.h"

#include <gtest/gtest.h>

using shell::ByteRange;
using shell::RangeRequest;

namespace {

// Flattens a parsed request into one string for the tables: two ranges read "0-4,100-104", an
// unsatisfiable request "416". The ranges keep the order they have in the request, so the text
// also shows sorting and merging.
std::string ranges_text(const RangeRequest& r) {
    switch (r.answer) {
        case RangeRequest::Answer::whole: return "whole";
        case RangeRequest::Answer::unsatisfiable: return "416";
        case RangeRequest::Answer::ranges: break;
    }
    std::string text;
    for (const ByteRange& b : r.ranges) text += (text.empty() ? "" : ",") + std::to_string(b.first) + "-" + std::to_string(b.last);
    return text;
}

// repeated("0-1", 3) gives "bytes=0-1,0-1,0-1"; the comma goes before each spec but the first.
std::string repeated(const std::string& spec, int times) {
    std::string text = "bytes=";
    for (int i = 0; i < times; ++i) text += (i ? "," : "") + spec;
    return text;
}

}  // namespace

TEST(ByteRanges, WhatAHeaderAsksOfABody) {
    std::string disjoint = "bytes=";
    // Seventeen ranges, 0-1, 10-11 up to 160-161, each eight bytes from the next so that none can
    // merge, and all inside the 1000-byte body.
    for (int i = 0; i < 17; ++i) disjoint += (i ? "," : "") + std::to_string(i * 10) + "-" + std::to_string(i * 10 + 1);
    // A hundred copies of "0-" merge into one range, yet 300 copies of "0-1" give the whole body,
    // so the number of pieces asked counts as well as the number left after merging.
    // 18446744073709551616 is 2^64, one more than the type holds, and makes the header ignored
    // instead of unsatisfiable.
    const struct {
        std::string header;
        std::uint64_t size;
        const char* expected;
    } cases[] = {
        {"", 1000, "whole"},
        {"bytes=10-19", 1000, "10-19"},
        {"Bytes = 10-19", 1000, "10-19"},
        {"bytes=990-", 1000, "990-999"},
        {"bytes=-10", 1000, "990-999"},
        {"bytes=-5000", 1000, "0-999"},
        {"bytes=900-5000", 1000, "900-999"},
        {"bytes=0-4, 100-104", 1000, "0-4,100-104"},
        {"bytes=100-104,0-4", 1000, "0-4,100-104"},
        // overlapping or touching ranges are one range
        {repeated("0-", 100), 20000000, "0-19999999"},
        {"bytes=0-9,5-14,15-20", 1000, "0-20"},
        {"bytes=0-0,-1,0-", 1000, "0-999"},
        // too many pieces: the whole body instead
        {disjoint, 1000, "whole"},
        {repeated("0-1", 300), 1000, "whole"},
        // unsatisfiable
        {"bytes=5000-6000", 1000, "416"},
        {"bytes=-0", 1000, "416"},
        {"bytes=0-", 0, "416"},
        {"bytes=5000-6000,7000-", 1000, "416"},
        // not a well-formed byte range set: ignored
        {"items=0-1", 1000, "whole"},
        {"bytes=", 1000, "whole"},
        {"bytes=a-b", 1000, "whole"},
        {"bytes=5-1", 1000, "whole"},
        {"bytes=1", 1000, "whole"},
        {"bytes=0-1, bytes=2-3", 1000, "whole"},
        {"bytes=+1-2", 1000, "whole"},
        {"bytes=18446744073709551616-", 1000, "whole"},
    };
    for (const auto& c : cases) EXPECT_EQ(ranges_text(shell::read_range_header(c.header, c.size)), c.expected) << c.header;
}

TEST(ByteRanges, TheResponseNeverHoldsMoreThanTheBodyAndItsFraming) {
    const std::uint64_t size = 20000000;
    auto whole = shell::ranged_response(shell::read_range_header("", size), size, "video/mp4", "B");
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.length(), size);

    // A hundred requests for the full body still cost one body: the merged range is sent once, as
    // a plain 206 without multipart framing.
    auto one = shell::ranged_response(shell::read_range_header(repeated("0-", 100), size), size, "video/mp4", "B");
    EXPECT_EQ(one.status, 206);
    EXPECT_EQ(one.length(), size);
    EXPECT_EQ(one.headers, (std::vector<std::pair<std::string, std::string>>{
                               {"Accept-Ranges", "bytes"}, {"Content-Type", "video/mp4"},
                               {"Content-Range", "bytes 0-19999999/20000000"}}));

    auto two = shell::ranged_response(shell::read_range_header("bytes=0-4,100-104", 1000), 1000, "video/mp4", "B");
    EXPECT_EQ(two.status, 206);
    // Text and body pieces alternate: heading, bytes 0-4, heading, bytes 100-104, closing
    // boundary. Two ranges thus make five pieces, and the size is asserted first because the lines
    // below index into them.
    ASSERT_EQ(two.body.size(), 5u);
    EXPECT_EQ(two.body[0].text, "\r\n--B\r\nContent-Type: video/mp4\r\nContent-Range: bytes 0-4/1000\r\n\r\n");
    EXPECT_EQ(two.body[1].offset, 0u);
    EXPECT_EQ(two.body[1].length, 5u);
    EXPECT_EQ(two.body[3].offset, 100u);
    EXPECT_EQ(two.body[4].text, "\r\n--B--\r\n");
    // Each part states its own type and range in its heading, so the response's Content-Type only
    // announces the multipart form and the boundary.
    EXPECT_EQ(two.headers.back(), (std::pair<std::string, std::string>{"Content-Type", "multipart/byteranges; boundary=B"}));

    // With no range to send, the "*" form of Content-Range still tells the client the real size.
    auto none = shell::ranged_response(shell::read_range_header("bytes=2000-", 1000), 1000, "video/mp4", "B");
    EXPECT_EQ(none.status, 416);
    EXPECT_EQ(none.length(), 0u);
    EXPECT_EQ(none.headers.back(), (std::pair<std::string, std::string>{"Content-Range", "bytes */1000"}));
}
