#pragma once
// Deciding an asset-server request before any file is touched: the secret token,
// the Host header and the AssetScope, with the path percent-decoded and
// canonicalised before the scope check.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/asset_scope.h"

namespace shell {

struct AssetDecision {
    int status;                        // 200 when the file may be served
    std::filesystem::path path;        // the requested file (also for 403)
};

// `raw_path` is the request path as sent: "/<token>/<percent-encoded file path
// without its leading slash>".
AssetDecision decide_asset_request(std::string_view token, std::string_view expected_host,
                                   std::string_view host_header, std::string_view raw_path,
                                   const AssetScope& scope);

// Percent-decoding; none for a malformed escape or an encoded NUL byte.
std::optional<std::string> percent_decode(std::string_view text);

// A new 128-bit secret as 32 lower-case hex digits, from the system's random source.
std::string random_token();

}  // namespace shell
