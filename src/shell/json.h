#pragma once
// The shell's calls, answers and events carry values of the one JSON type.
#include "platform/json_fwd.h"

namespace shell {
using lk::Json;
}  // namespace shell
