/*
 * Parses a Range header into sorted, merged ranges, then lays out the answer as a status, headers
 * and body pieces. read_range_header splits the list at commas, read_spec turns a spec into
 * inclusive offsets within the body, and ranged_response builds on that result. No content is read
 * here: a piece holds either literal text or an offset and length for the caller to fetch.
 */
#include "shell/byte_ranges.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace shell {

namespace {

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::optional<std::uint64_t> number(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    // For an unsigned type from_chars accepts no sign or leading space and reports overflow, so
    // "+5", "5x" and a value beyond 64 bits all end as nullopt.
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

bool unit_is_bytes(std::string_view unit) {
    if (unit.size() != 5) return false;
    // Setting bit 0x20 lowers an ASCII capital, so "Bytes" and "BYTES" match as well.
    for (std::size_t i = 0; i < 5; ++i)
        if ((unit[i] | 0x20) != "bytes"[i]) return false;
    return true;
}

// Generous for a header that is parsed and then thrown away.
constexpr std::size_t max_specs = 256;

// One "first-last", "first-" or "-suffix" spec against a body of `size` bytes:
// false when it is not well formed; `range` empty when it lies outside the body.
bool read_spec(std::string_view spec, std::uint64_t size, std::optional<ByteRange>& range) {
    const auto dash = spec.find('-');
    if (dash == std::string_view::npos) return false;
    const std::string_view before = trimmed(spec.substr(0, dash)), after = trimmed(spec.substr(dash + 1));
    const auto last = number(after);
    if (before.empty()) {  // the last n bytes
        if (!last) return false;
        // With size 1000, "-200" gives 800 to 999 and "-5000" is cut to 0 to 999. "-0" or an empty
        // body leaves the range unset, which also keeps size - 1 from wrapping below zero.
        if (*last > 0 && size > 0) range = ByteRange{size - std::min(*last, size), size - 1};
        return true;
    }
    const auto first = number(before);
    // Text after the dash that is no number, or a backward range such as "500-400", makes the spec
    // malformed rather than merely outside the body.
    if (!first || (!after.empty() && !last) || (last && *last < *first)) return false;
    // With size 1000, "900-2000" is cut to 900 to 999, while "1000-" is well formed but leaves the
    // range unset.
    if (*first < size) range = ByteRange{*first, last ? std::min(*last, size - 1) : size - 1};
    return true;
}

}  // namespace

RangeRequest read_range_header(std::string_view header, std::uint64_t size) {
    const RangeRequest whole;
    const auto eq = header.find('=');
    if (eq == std::string_view::npos || !unit_is_bytes(trimmed(header.substr(0, eq)))) return whole;

    std::vector<ByteRange> ranges;
    std::size_t specs = 0;
    std::string_view rest = header.substr(eq + 1);
    for (bool more = true; more;) {
        const auto comma = rest.find(',');
        more = comma != std::string_view::npos;
        const std::string_view spec = trimmed(rest.substr(0, comma));
        if (more) rest.remove_prefix(comma + 1);
        // Empty list elements, as in "0-1,,5-6", are skipped and do not count as specs.
        if (spec.empty()) continue;
        std::optional<ByteRange> range;
        // One malformed spec, or one too many, discards the ranges gathered so far and the whole
        // body is served.
        if (++specs > max_specs || !read_spec(spec, size, range)) return whole;
        if (range) ranges.push_back(*range);
    }
    if (specs == 0) return whole;
    // Here the specs were well formed, but none of them reaches into the body.
    if (ranges.empty()) return {RangeRequest::Answer::unsatisfiable, {}};

    // Once sorted by first byte, a range can only join the last merged one, so a single pass is
    // enough.
    std::sort(ranges.begin(), ranges.end(), [](const ByteRange& a, const ByteRange& b) { return a.first < b.first; });
    std::vector<ByteRange> merged;
    for (const ByteRange& r : ranges) {
        // The + 1 joins neighbours: 0-99 and 100-199 become 0-199. The max keeps 0-500 whole when
        // 100-200 follows it. Since last is at most size - 1, adding one cannot overflow.
        if (!merged.empty() && r.first <= merged.back().last + 1) merged.back().last = std::max(merged.back().last, r.last);
        else merged.push_back(r);
    }
    if (merged.size() > max_byte_ranges) return whole;
    return {RangeRequest::Answer::ranges, std::move(merged)};
}

std::uint64_t RangedResponse::length() const {
    std::uint64_t total = 0;
    // A piece fills either text or length and leaves the other empty, so the sum counts the
    // multipart framing too.
    for (const auto& piece : body) total += piece.text.size() + piece.length;
    return total;
}

RangedResponse ranged_response(const RangeRequest& request, std::uint64_t size, const std::string& content_type,
                               const std::string& boundary) {
    RangedResponse response;
    const std::string total = std::to_string(size);
    const auto range_text = [&](const ByteRange& r) {
        return "bytes " + std::to_string(r.first) + "-" + std::to_string(r.last) + "/" + total;
    };
    response.headers.emplace_back("Accept-Ranges", "bytes");
    switch (request.answer) {
        case RangeRequest::Answer::whole:
            response.headers.emplace_back("Content-Type", content_type);
            // An empty body gets no piece, because a length of 0 marks a piece as literal text.
            if (size > 0) response.body.push_back({{}, 0, size});
            break;
        case RangeRequest::Answer::unsatisfiable:
            response.status = 416;
            response.headers.emplace_back("Content-Range", "bytes */" + total);
            break;
        case RangeRequest::Answer::ranges:
            response.status = 206;
            if (request.ranges.size() == 1) {
                const ByteRange& r = request.ranges.front();
                response.headers.emplace_back("Content-Type", content_type);
                response.headers.emplace_back("Content-Range", range_text(r));
                // Both ends are inclusive, so 0-99 is 100 bytes.
                response.body.push_back({{}, r.first, r.last - r.first + 1});
                break;
            }
            response.headers.emplace_back("Content-Type", "multipart/byteranges; boundary=" + boundary);
            for (const ByteRange& r : request.ranges) {
                // The part header is a text piece of its own, followed by the content piece it
                // describes.
                response.body.push_back({"\r\n--" + boundary + "\r\nContent-Type: " + content_type +
                                         "\r\nContent-Range: " + range_text(r) + "\r\n\r\n"});
                response.body.push_back({{}, r.first, r.last - r.first + 1});
            }
            response.body.push_back({"\r\n--" + boundary + "--\r\n"});
            break;
    }
    return response;
}

}  // namespace shell
