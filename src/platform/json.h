#pragma once
#include <nlohmann/json.hpp>

namespace lk {
// Objects keep their members sorted by key (std::map), so every JSON text the
// program writes lists members in byte order of their names.
using Json = nlohmann::json;
}  // namespace lk
