/*
 * Works out from the parsed lock which model paths go with a removed method: those its entries
 * name, less those that an entry of a remaining method names too. Paths are compared, not entries,
 * so two entries for the same place protect it together. Entries without the expected shape are
 * passed over, not reported.
 */
#include "addons/model_lock.h"

#include <algorithm>

#include "addons/bundle_lock.h"
#include "platform/json.h"

namespace larkspire {

namespace {

bool lists_method(const lk::Json& file, std::string_view method) {
    if (!file.is_object()) return false;
    auto methods = file.find("methods");
    if (methods == file.end() || !methods->is_array()) return false;
    return std::any_of(methods->begin(), methods->end(), [&](const lk::Json& m) {
        return m.is_string() && m.get_ref<const std::string&>() == method;
    });
}

bool contains(const std::vector<ModelPath>& paths, const ModelPath& path) {
    return std::find(paths.begin(), paths.end(), path) != paths.end();
}

}  // namespace

std::optional<ModelPath> model_file_path(const lk::Json& file) {
    if (!file.is_object()) return std::nullopt;
    // `repo` goes before `dest`: "a/b" becomes hf, hub, models--a--b. A `repo` that is refused
    // gives no path at all, even when the entry has a `dest`.
    if (const std::string* repo = string_member(file, "repo")) {
        const auto slash = repo->find('/');
        if (slash == std::string::npos) return std::nullopt;
        const std::string org = repo->substr(0, slash), name = repo->substr(slash + 1);
        if (!is_name_part(org) || !is_name_part(name)) return std::nullopt;
        return ModelPath{"hf", "hub", "models--" + org + "--" + name};
    }
    if (const std::string* dest = string_member(file, "dest")) {
        ModelPath parts;
        std::string_view rest = *dest;
        for (;;) {
            const auto slash = rest.find('/');
            const std::string_view part = rest.substr(0, slash);
            // The parts end up in a path that is deleted, so one refused part drops the whole
            // entry. A doubled or trailing slash yields an empty part, which is tested here as
            // well.
            if (!is_name_part(part)) return std::nullopt;
            parts.emplace_back(part);
            if (slash == std::string_view::npos) break;
            rest.remove_prefix(slash + 1);
        }
        return parts;
    }
    return std::nullopt;
}

std::vector<ModelPath> model_files_to_remove(const lk::Json& lock, std::string_view method,
                                             const std::vector<std::string>& remaining) {
    std::vector<ModelPath> out;
    if (!lock.is_object()) return out;
    auto files = lock.find("files");
    if (files == lock.end() || !files->is_array()) return out;

    // Must be complete before the second loop, because a later entry can protect the path of an
    // earlier one.
    std::vector<ModelPath> keep;
    for (const auto& file : *files) {
        const bool needed = std::any_of(remaining.begin(), remaining.end(),
                                        [&](const std::string& id) { return lists_method(file, id); });
        if (!needed) continue;
        if (auto path = model_file_path(file)) keep.push_back(std::move(*path));
    }
    for (const auto& file : *files) {
        if (!lists_method(file, method)) continue;
        auto path = model_file_path(file);
        // An entry shared with a remaining method has its path in `keep` and drops out here; a
        // path named twice is listed once.
        if (!path || contains(keep, *path) || contains(out, *path)) continue;
        out.push_back(std::move(*path));
    }
    return out;
}

}  // namespace larkspire
