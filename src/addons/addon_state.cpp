/*
 * Builds the shared add-on record, looking up the data folder once; without a resource folder the
 * add-on path is the relative "addon".
 */
#include "addons/addon_state.h"

#include "engine/engine_state.h"

namespace larkspire {

std::shared_ptr<Addon> Addon::make(const std::optional<fs::path>& resource_dir) {
    auto addon = std::make_shared<Addon>();
    addon->addon_dir = resource_dir.value_or(fs::path()) / "addon";
    addon->data_dir = find_data_dir();
    return addon;
}

}  // namespace larkspire
