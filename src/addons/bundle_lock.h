#pragma once
// The bundle lock (bundles.lock.json): where the GPU method bundles are published
// and, per method, the bundle's file name and SHA-256.

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/json_fwd.h"

namespace larkspire {

// The one file-name rule of the add-on files: not empty, not "." or "..", and
// only ASCII letters, digits, '.', '_' and '-'.
bool is_name_part(std::string_view text);

// The lock's "baseUrl" without its trailing slashes when it is an https URL with
// something after the prefix and no space, '"' or control byte; else none.
std::optional<std::string> bundle_base_url(const lk::Json& lock);

struct BundleRef {
    std::string url;     // base URL, "/", bundle file name
    std::string sha256;  // 64 lower-case hex digits
};

// The bundle of the first entry whose "id" is `method`. Failures: "The GPU
// methods are not published yet.", "unknown method", "bundles.lock.json is damaged".
lk::Result<BundleRef> find_bundle(const lk::Json& lock, std::string_view method);

// The member `key` of an object when it is a string; none otherwise.
const std::string* string_member(const lk::Json& object, const char* key);

}  // namespace larkspire
