#pragma once
// PROVISIONAL declarations until the page-file table lands.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shell {
struct AssetTable;
struct PageResponse {
    int status;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};
std::optional<std::string> read_page_file(const AssetTable& table, std::string_view path);
PageResponse serve_page_file(const AssetTable& table, std::string_view configured_policy, std::string_view url_path,
                             std::string_view own_origin);
}  // namespace shell
