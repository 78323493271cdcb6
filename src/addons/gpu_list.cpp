/*
 * Turns comma-separated GPU lines into JSON records. parse_gpu_list cuts the text into lines and
 * parse_gpu_line cuts each line into fields; a line with too few commas or an empty name gives no
 * record and is skipped, while an unreadable memory figure only becomes null.
 */
#include "addons/gpu_list.h"

#include <cstdint>
#include <string>
#include <vector>

#include "platform/utf8.h"
#include "platform/json.h"

namespace larkspire {

namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// At most one '+' and then ASCII digits only, up to 2^64 - 1.
std::optional<std::uint64_t> memory_number(std::string_view field) {
    if (!field.empty() && field.front() == '+') field.remove_prefix(1);
    if (field.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : field) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so the value cannot wrap. For digit 6 the limit is
        // 1844674407370955160, so 18446744073709551616 is refused, while the same number ending in
        // 5 still fits.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
    while (!text.empty()) {
        // Goes by whole code points, because white space such as U+3000 takes three bytes in
        // UTF-8.
        const lk::CodePoint first = lk::code_point_at(text, 0);
        if (!is_white_space(first.value)) break;
        text.remove_prefix(first.length);
    }
    while (!text.empty()) {
        const lk::CodePoint last = lk::last_code_point(text);
        if (!is_white_space(last.value)) break;
        text.remove_suffix(last.length);
    }
    return text;
}

std::optional<lk::Json> parse_gpu_line(std::string_view line, std::size_t fields) {
    // parts[1] and parts[2] are read below without a further check, so three fields are the least.
    if (fields < 3) return std::nullopt;
    line = trim_white_space(line);
    // Split from the right: the last n - 1 commas separate fields; the rest,
    // commas included, is the name.
    std::vector<std::string_view> parts(fields);
    std::string_view rest = line;
    // With 3 fields, "Card, B, 8192, 5.1" gives "5.1" to parts[2] and "8192" to parts[1], which
    // leaves "Card, B" as the name.
    for (std::size_t k = fields - 1; k > 0; --k) {
        const auto comma = rest.rfind(',');
        if (comma == std::string_view::npos) return std::nullopt;
        parts[k] = trim_white_space(rest.substr(comma + 1));
        rest = rest.substr(0, comma);
    }
    parts[0] = trim_white_space(rest);
    if (parts[0].empty()) return std::nullopt;

    lk::Json record = lk::Json::object();
    record["name"] = std::string(parts[0]);
    if (auto mb = memory_number(parts[1])) record["memoryMb"] = *mb;
    else record["memoryMb"] = nullptr;
    record["driver"] = std::string(parts[2]);
    if (fields >= 4) record["computeCap"] = std::string(parts[3]);
    else record["computeCap"] = nullptr;
    return record;
}

lk::Json parse_gpu_list(std::string_view text, std::size_t fields) {
    lk::Json records = lk::Json::array();
    while (!text.empty()) {
        const auto feed = text.find('\n');
        std::string_view line = text.substr(0, feed);
        // The last line may have no line feed. npos + 1 would wrap to 0 and give the same text
        // again without end, so the rest is set empty instead.
        text = feed == std::string_view::npos ? std::string_view() : text.substr(feed + 1);
        if (feed != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (auto record = parse_gpu_line(line, fields)) records.push_back(std::move(*record));
    }
    return records;
}

}  // namespace larkspire
