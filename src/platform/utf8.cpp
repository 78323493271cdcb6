/*
 * Checks, repairs and cuts UTF-8 text. sequence_length alone judges whether bytes are well formed:
 * valid_utf8 stops at its first refusal, while lossy_utf8 replaces the bad part and goes on behind
 * it. The remaining functions decode or cut without checking, so their input must already be
 * valid.
 */
#include "platform/utf8.h"

namespace lk {

namespace {

// Length of the well-formed sequence at `at`, or 0 with `bad` set to the length
// of its maximal invalid subpart (at least 1).
std::size_t sequence_length(std::string_view s, std::size_t at, std::size_t& bad) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    std::size_t need;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    // The narrowed second byte shuts out overlong forms (E0, F0), surrogates (ED) and values above
    // U+10FFFF (F4). Leads 80 to C1 and F5 upwards match no branch.
    if (lead >= 0xC2 && lead <= 0xDF) need = 2;
    else if (lead == 0xE0) need = 3, low = 0xA0;
    else if (lead == 0xED) need = 3, high = 0x9F;
    else if (lead >= 0xE1 && lead <= 0xEF) need = 3;
    else if (lead == 0xF0) need = 4, low = 0x90;
    else if (lead == 0xF4) need = 4, high = 0x8F;
    else if (lead >= 0xF1 && lead <= 0xF3) need = 4;
    else {
        bad = 1;
        return 0;
    }
    for (std::size_t k = 1; k < need; ++k) {
        const std::size_t i = at + k;
        const unsigned char lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
        if (i >= s.size() || byte(i) < lo || byte(i) > hi) {
            // The faulty byte isn't counted, so it is read again as a lead: E2 82 41 gives 2, and
            // the 41 survives as "A".
            bad = k;
            return 0;
        }
    }
    return need;
}

}  // namespace

bool valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t bad = 0;
        const std::size_t n = sequence_length(bytes, i, bad);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t bad = 0;
        const std::size_t n = sequence_length(bytes, i, bad);
        if (n) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            out.append("\xEF\xBF\xBD");
            i += bad;
        }
    }
    return out;
}

CodePoint code_point_at(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return {lead, 1};
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    // The mask keeps the lead's payload bits: 1F, 0F or 07 for lengths 2, 3 and 4. E2 82 AC starts
    // with 2 and ends as 20AC.
    char32_t value = lead & (0x3F >> (length - 1));
    for (std::size_t k = 1; k < length; ++k) value = (value << 6) | (byte(at + k) & 0x3F);
    return {value, length};
}

CodePoint last_code_point(std::string_view text) {
    // Empty text would wrap this index around, hence the non-empty precondition.
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    return code_point_at(text, start);
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    // text[end] is the first byte cut off; a continuation byte there means the cut splits a code
    // point. For 61 E2 82 AC and a limit of 3, end moves back to 1.
    std::size_t end = max_bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace lk
