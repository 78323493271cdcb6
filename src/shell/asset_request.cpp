#include "shell/asset_request.h"

#include <sys/random.h>

#include <cstdint>
#include <stdexcept>

namespace shell {

std::optional<std::string> percent_decode(std::string_view text) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        char c = static_cast<char>(hi * 16 + lo);
        if (c == '\0') return std::nullopt;
        out += c;
        i += 2;
    }
    return out;
}

AssetDecision decide_asset_request(std::string_view token, std::string_view expected_host,
                                   std::string_view host_header, std::string_view raw_path,
                                   const AssetScope& scope) {
    if (host_header != expected_host) return {403, {}};
    const std::string prefix = "/" + std::string(token) + "/";
    if (token.empty() || raw_path.substr(0, prefix.size()) != prefix) return {404, {}};
    auto decoded = percent_decode(raw_path.substr(prefix.size()));
    if (!decoded || decoded->empty()) return {404, {}};
    std::filesystem::path path = "/" + *decoded;
    if (!scope.is_allowed(path)) return {403, path};
    return {200, path};
}

std::string random_token() {
    std::uint8_t bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) throw std::runtime_error("the system's random source failed");
        got += static_cast<std::size_t>(n);
    }
    static const char digits[] = "0123456789abcdef";
    std::string token;
    for (auto b : bytes) {
        token += digits[b >> 4];
        token += digits[b & 15];
    }
    return token;
}

}  // namespace shell
