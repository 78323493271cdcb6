#pragma once
#include <nlohmann/json.hpp>

#include "platform/json_fwd.h"

// Objects keep their members sorted by key (std::map), so every JSON text the
// program writes lists members in byte order of their names.
