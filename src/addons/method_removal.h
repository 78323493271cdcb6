#pragma once
// Deleting one GPU method from the data folder: its environment and code folders,
// then the whole data folder when no installed method is left, else its
// installation log, stale installer scratch folders and the model files that
// only this method needed.

#include <filesystem>
#include <string>

#include "platform/result.h"
#include "platform/json_fwd.h"

namespace larkspire {

// Blocking; runs on the blocking pool. `method` has passed valid_method_id;
// `model_lock` is the parsed models.lock.json. Only deletes inside `data_dir`.
lk::Status remove_method(std::filesystem::path data_dir, std::string method, lk::Json model_lock);

}  // namespace larkspire
