#pragma once
// The engine's own check: it makes small media in TMPDIR, protects them with
// every method it offers and checks what comes out.

#include <nlohmann/json.hpp>

namespace lke {

// The selftest line: ok, the methods, and every check with its outcome.
nlohmann::json run_self_test();

}  // namespace lke
