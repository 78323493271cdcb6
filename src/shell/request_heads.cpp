/*
 * Cuts a connection's byte stream into heads and bodies, whatever the chunk sizes `pass` is given.
 * Bytes of a head gather in `head_` and each finished line is checked there; they are handed on
 * only when the empty line ends a head without a fault, so a refused head leaves no trace in the
 * output. The declared length then lets that many body bytes through before the next head begins.
 * Refusal is final: later calls return nothing.
 */
#include "shell/request_heads.h"

#include <algorithm>
#include <cstring>

#include <strings.h>

namespace shell {

namespace {

// A field name is a token (RFC 9110, 5.6.2).
bool token_char(char c) {
    // `strchr` also matches the terminating zero of its string, so a zero byte must be ruled out
    // first.
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

bool named(std::string_view name, std::string_view wanted) {
    return name.size() == wanted.size() && ::strncasecmp(name.data(), wanted.data(), name.size()) == 0;
}

std::string_view trimmed(std::string_view value) {
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    return value;
}

}  // namespace

std::string RequestHeads::pass(std::string_view input) {
    std::string out;
    while (!input.empty() && reading_ != Reading::refused) {
        if (reading_ == Reading::body) {
            // The minimum is taken in 64 bits and is at most `input.size()`, so the cast loses
            // nothing even where `size_t` is narrower.
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(body_left_, input.size()));
            out.append(input.substr(0, n));
            input.remove_prefix(n);
            body_left_ -= n;
            if (body_left_ == 0) reading_ = Reading::head;
            continue;
        }
        const std::size_t newline = input.find('\n');
        const std::string_view piece = input.substr(0, newline == std::string_view::npos ? input.size() : newline + 1);
        // Unfinished lines count too, so a line without an end cannot grow `head_` past 65536
        // bytes; a head of exactly that size passes.
        if (head_.size() + piece.size() > max_head) {
            refuse(out);
            break;
        }
        head_.append(piece);
        input.remove_prefix(piece.size());
        if (newline != std::string_view::npos) end_of_line(out);
    }
    return out;
}

void RequestHeads::end_of_line(std::string& out) {
    std::string_view line(head_);
    // A line may have come in several pieces, so it is read from `head_`, not from the last input.
    line.remove_prefix(line_);
    line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!request_line_) {
        if (line.empty()) {
            // an empty line before the request line: the server's to skip
            out += head_;
            head_.clear();
            line_ = 0;
            return;
        }
        request_line_ = true;
    } else if (line.empty()) {
        end_of_head(out);
        return;
    } else {
        check_field(line);
    }
    line_ = head_.size();
}

void RequestHeads::check_field(std::string_view line) {
    const std::size_t colon = line.find(':');
    const std::string_view name = line.substr(0, colon);
    // no colon, nothing before it, a space before it, or a line folded onto the one before
    if (colon == std::string_view::npos || name.empty() || !std::all_of(name.begin(), name.end(), token_char)) {
        malformed_ = true;
        return;
    }
    const std::string_view value = trimmed(line.substr(colon + 1));
    if (named(name, "transfer-encoding")) malformed_ = true;
    if (!named(name, "content-length")) return;
    // one length, in plain digits that fit
    if (has_length_ || value.empty() || value.size() > 18 ||
        !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        malformed_ = true;
        return;
    }
    has_length_ = true;
    body_left_ = std::stoull(std::string(value));
}

void RequestHeads::end_of_head(std::string& out) {
    if (malformed_) return refuse(out);
    out += head_;
    head_.clear();
    line_ = 0;
    request_line_ = false;
    has_length_ = false;
    reading_ = body_left_ > 0 ? Reading::body : Reading::head;
}

void RequestHeads::refuse(std::string& out) {
    out += refused_head;
    head_.clear();
    reading_ = Reading::refused;
}

}  // namespace shell
