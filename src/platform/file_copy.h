#pragma once
// Copying a file's bytes with the system's own errors.

#include <filesystem>
#include <string>

#include "platform/result.h"
#include "platform/unique_fd.h"

namespace lk {

// Opens `path` for reading only when it is a regular file: a link is not
// followed and a FIFO is not waited on. The error is the system's text, or
// `not_regular` for anything that is no regular file.
Result<UniqueFd> open_regular_file(const std::filesystem::path& path, const std::string& not_regular);

// Copies everything the open regular file `from` holds (from its start) into
// `to`, created or emptied first. The error keeps the system's own cause: a full
// disk is "No space left on device", where the standard library's copy reports
// an input/output error. What was written of `to` stays; the caller decides.
Status copy_file_contents(int from, const std::filesystem::path& to);

}  // namespace lk
