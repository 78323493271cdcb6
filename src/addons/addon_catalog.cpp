#include "addons/addon_commands.h"
#include "addons/addon_json.h"
#include "addons/bundle_lock.h"
#include "addons/installed_methods.h"
#include "platform/json.h"

namespace larkspire {

lk::Result<lk::Json> addon_catalog(shell::App& app) {
    const auto addon = app.state<Addon>();
    auto lock = read_addon_json(addon->addon_dir, "bundles.lock.json");
    if (!lock) return lk::err(lock.error());

    lk::Json methods = lk::Json::array();
    if (lock->is_object())
        if (auto it = lock->find("methods"); it != lock->end() && it->is_array()) methods = std::move(*it);

    // Elements are passed on as the lock gives them, with `installed` set; one
    // that is neither an object nor null is passed on unchanged.
    for (auto& element : methods) {
        const std::string* id = string_member(element, "id");
        const bool installed =
            id && addon->data_dir && valid_method_id(*id) && method_installed(*addon->data_dir, *id);
        if (element.is_null()) element = lk::Json::object();
        if (element.is_object()) element["installed"] = installed;
    }

    lk::Json catalog = lk::Json::object();
    catalog["supported"] = addon->data_dir.has_value();
    catalog["published"] = bundle_base_url(*lock).has_value();
    catalog["installing"] = addon->installing.load();
    catalog["methods"] = std::move(methods);
    return catalog;
}

}  // namespace larkspire
