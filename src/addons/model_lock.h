#pragma once
// The model lock (models.lock.json): which model files lie in the data folder's
// `m` folder, and which methods need each of them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json_fwd.h"

namespace larkspire {

// A relative path inside `m`: one or more name parts, so it can never leave `m`.
using ModelPath = std::vector<std::string>;

// From "repo" (org/name: hf/hub/models--org--name) when it is a string, else from
// "dest" (parts split at '/'); none when the member breaks the name-part rule.
std::optional<ModelPath> model_file_path(const lk::Json& file);

// The paths of the removed method's files that no remaining method also needs,
// each once, in the order of the lock's "files".
std::vector<ModelPath> model_files_to_remove(const lk::Json& lock, std::string_view method,
                                             const std::vector<std::string>& remaining);

}  // namespace larkspire
