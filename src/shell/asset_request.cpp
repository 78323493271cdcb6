/*
 * Decides from the request's text alone what an address may reach, opening no file. The host
 * checks come first, then the token, then the path, which ends as either a page-file key or a
 * scoped local path. random_token makes a token fit for these addresses.
 */
#include "shell/asset_request.h"

#include <sys/random.h>

#include <cstdint>
#include <stdexcept>

namespace shell {

std::string page_media_prefix(std::string_view token) { return "/" + std::string(token) + ".page/"; }

AssetDecision decide_asset_request(std::string_view token, std::string_view expected_host,
                                   const std::vector<std::string>& host_headers, std::string_view request_host,
                                   std::string_view path, const AssetScope& scope) {
    if (host_headers.size() > 1) return {400, {}, {}};
    if (host_headers.empty() || host_headers.front() != expected_host) return {403, {}, {}};
    if (request_host != expected_host) return {400, {}, {}};
    // An empty token would leave prefixes that anyone can write. A NUL would end the name early in
    // C calls, so the file opened could differ from the one checked.
    if (token.empty() || path.find('\0') != std::string_view::npos) return {404, {}, {}};

    const std::string media = page_media_prefix(token);
    if (path.substr(0, media.size()) == media) {
        // An empty rest already fails the "guide/" test, so back() has a character to read.
        const std::string_view file = path.substr(media.size());
        // Page files are looked up by their exact key: no "..", no empty segment.
        if (file.substr(0, 6) != "guide/" || file.find("/.") != std::string_view::npos ||
            file.find("//") != std::string_view::npos || file.back() == '/')
            return {404, {}, {}};
        return {200, {}, "/" + std::string(file)};
    }

    const std::string prefix = "/" + std::string(token) + "/";
    if (path.substr(0, prefix.size()) != prefix) return {404, {}, {}};
    const std::string_view file = path.substr(prefix.size());
    if (file.empty()) return {404, {}, {}};
    // Restores the slash the address form drops: "home/a.png" becomes "/home/a.png".
    std::filesystem::path full = "/" + std::string(file);
    if (!scope.is_allowed(full)) return {403, full, {}};
    return {200, full, {}};
}

std::string random_token() {
    std::uint8_t bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) throw std::runtime_error("the system's random source failed");
        // getrandom may deliver fewer bytes than asked for, so the loop continues behind those
        // received.
        got += static_cast<std::size_t>(n);
    }
    static const char digits[] = "0123456789abcdef";
    std::string token;
    for (auto b : bytes) {
        // High half first: 0x3A becomes "3a".
        token += digits[b >> 4];
        token += digits[b & 15];
    }
    return token;
}

}  // namespace shell
