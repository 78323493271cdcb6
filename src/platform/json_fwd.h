#pragma once
// The JSON type by name alone, for headers that only pass values along: the
// whole library adds seconds to the compile of every file that includes it.
#include <nlohmann/json_fwd.hpp>

namespace lk {
using Json = nlohmann::json;
}  // namespace lk
