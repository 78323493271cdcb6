#pragma once
// Deciding an asset-server request before anything is touched: the secret token,
// the Host header, and what the address names.
//
// Two address forms lie under the server's origin, both behind the same token:
//   local file:  /<token>/<absolute path without its leading slash>
//   page media:  /<token>.page/<page-file path without its leading slash>
// A local file's address always has "/" right after the token, a page file's
// ".page/", so no local path can ever be taken for a page file or the reverse.
// Only page files under "guide/" are served this way: the media the page shows
// in elements that WebKit's media player will not feed from the custom scheme.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "shell/asset_scope.h"

namespace shell {

struct AssetDecision {
    int status;                        // 200 when something may be served
    std::filesystem::path path;        // the local file (also for 403); empty for a page file
    std::string page_file;             // the page file ("/guide/demo.mp4"); empty for a local file
};

// `host_headers` are the values of every Host header the request carries: one,
// equal to `expected_host`, is served; two or more are refused with 400.
// `request_host` is the host and port of the request's address: the request
// line's own when it names one (absolute form), which is then the host the
// request is for; one that differs from `expected_host` is refused with 400.
// `path` is the request path, already percent-decoded once by the HTTP server.
// It is not decoded again: a file named "50%25.png" is asked for as
// "50%2525.png" and must arrive as itself.
AssetDecision decide_asset_request(std::string_view token, std::string_view expected_host,
                                   const std::vector<std::string>& host_headers, std::string_view request_host,
                                   std::string_view path, const AssetScope& scope);

// The path part of the page-media base address: "/<token>.page/".
std::string page_media_prefix(std::string_view token);

// A new 128-bit secret as 32 lower-case hex digits, from the system's random source.
std::string random_token();

}  // namespace shell
