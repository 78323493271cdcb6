#pragma once
// Reading the JSON files of the add-on folder (bundles.lock.json, models.lock.json).

#include <filesystem>
#include <string>

#include "platform/result.h"
#include "platform/json_fwd.h"

namespace larkspire {

// Reads the file `name` of the add-on folder afresh and parses it. Failures:
// "could not read <name>: " and the system's text or "stream did not contain
// valid UTF-8"; "<name>: " and the fault with its line and column when it is not
// one JSON value.
lk::Result<lk::Json> read_addon_json(const std::filesystem::path& addon_dir, const std::string& name);

}  // namespace larkspire
