// The add-on folder's lock files (bundles.lock.json, models.lock.json) as any
// text, with a method and the methods that remain (NUL-separated before the
// text): every path they yield stays inside its folder, every bundle has an
// https address and a SHA-256.

#include <cctype>

#include "addons/bundle_lock.h"
#include "addons/model_lock.h"
#include "fuzz_check.h"
#include "platform/json.h"
#include "platform/json_reader.h"
#include "platform/json.h"

namespace {

void check_inside(const larkspire::ModelPath& path) {
    FUZZ_CHECK(!path.empty());
    for (const std::string& part : path) FUZZ_CHECK(larkspire::is_name_part(part));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> parts = fuzz::parts_of(fuzz::text_of(data, size));
    const auto lock = lk::read_json(parts.back());
    if (!lock) return 0;
    parts.pop_back();
    const std::string method = parts.empty() ? "glaze" : parts.front();
    const std::vector<std::string> remaining(parts.begin() + (parts.empty() ? 0 : 1), parts.end());

    if (auto base = larkspire::bundle_base_url(*lock)) FUZZ_CHECK(base->rfind("https://", 0) == 0 && base->back() != '/');
    if (auto bundle = larkspire::find_bundle(*lock, method)) {
        FUZZ_CHECK(bundle->url.rfind("https://", 0) == 0);
        FUZZ_CHECK(bundle->sha256.size() == 64);
        for (char c : bundle->sha256) FUZZ_CHECK(std::isxdigit(static_cast<unsigned char>(c)) && !std::isupper(c));
    }
    if (lock->is_object() && lock->contains("files") && (*lock)["files"].is_array())
        for (const lk::Json& file : (*lock)["files"])
            if (auto path = larkspire::model_file_path(file)) check_inside(*path);
    for (const larkspire::ModelPath& path : larkspire::model_files_to_remove(*lock, method, remaining)) check_inside(path);
    return 0;
}
