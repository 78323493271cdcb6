/*
 * Checks the values of the bundle lock and joins them into a download URL and checksum.
 * find_bundle asks bundle_base_url first, then looks for the entry by id, then accepts the file
 * name and SHA-256 only in the expected form, so an unpublished lock is reported before an unknown
 * method. A member of the wrong type counts as absent.
 */
#include "addons/bundle_lock.h"

#include <algorithm>
#include "platform/json.h"

namespace larkspire {

namespace {

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

bool is_name_part(std::string_view text) {
    if (text.empty() || text == "." || text == "..") return false;
    for (char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '.' || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

const std::string* string_member(const lk::Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return nullptr;
    // Points into the JSON value itself, so it holds only while that value lives unchanged.
    return &it->get_ref<const std::string&>();
}

std::optional<std::string> bundle_base_url(const lk::Json& lock) {
    const std::string* base = string_member(lock, "baseUrl");
    if (!base) return std::nullopt;
    std::string_view url = *base;
    while (!url.empty() && url.back() == '/') url.remove_suffix(1);
    if (url.size() <= 8 || url.substr(0, 8) != "https://") return std::nullopt;
    for (char ch : url) {
        // Compared as unsigned, since a byte from 0x80 up could be negative as a plain char and
        // pass for a control byte.
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c == '"' || c == 0x7F) return std::nullopt;
    }
    return std::string(url);
}

lk::Result<BundleRef> find_bundle(const lk::Json& lock, std::string_view method) {
    auto base = bundle_base_url(lock);
    if (!base) return lk::err("The GPU methods are not published yet.");

    const lk::Json* entry = nullptr;
    if (auto methods = lock.find("methods"); methods != lock.end() && methods->is_array()) {
        for (const auto& candidate : *methods) {
            const std::string* id = string_member(candidate, "id");
            if (id && *id == method) {
                entry = &candidate;
                break;
            }
        }
    }
    if (!entry) return lk::err("unknown method");

    const std::string* bundle_member = string_member(*entry, "bundle");
    const std::string bundle = bundle_member ? *bundle_member : std::string();
    const std::string* sha = string_member(*entry, "sha256");
    // The length test must come before compare, whose start position would wrap round for a name
    // under 4 characters.
    const bool sound = is_name_part(bundle) && bundle.size() >= 4 &&
                       bundle.compare(bundle.size() - 4, 4, ".zip") == 0 && sha && sha->size() == 64 &&
                       std::all_of(sha->begin(), sha->end(), is_lower_hex);
    if (!sound) return lk::err("bundles.lock.json is damaged");
    return BundleRef{*base + "/" + bundle, *sha};
}

}  // namespace larkspire
