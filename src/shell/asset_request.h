#pragma once
// Deciding an asset-server request before any file is touched: the secret token,
// the Host header and the AssetScope, with the path canonicalised before the
// scope check.

#include <filesystem>
#include <string>
#include <string_view>

#include "shell/asset_scope.h"

namespace shell {

struct AssetDecision {
    int status;                        // 200 when the file may be served
    std::filesystem::path path;        // the requested file (also for 403)
};

// `path` is the request path "/<token>/<file path without its leading slash>",
// already percent-decoded once by the HTTP server. It is not decoded again: a
// file named "50%25.png" is asked for as "50%2525.png" and must arrive as itself.
AssetDecision decide_asset_request(std::string_view token, std::string_view expected_host,
                                   std::string_view host_header, std::string_view path,
                                   const AssetScope& scope);

// A new 128-bit secret as 32 lower-case hex digits, from the system's random source.
std::string random_token();

}  // namespace shell
