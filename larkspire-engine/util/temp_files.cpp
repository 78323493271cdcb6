/*
 * Creates uniquely named scratch folders under the temporary root and deletes each with its
 * contents when the owning object goes.
 */
#include "util/temp_files.h"

#include <cstdlib>
#include <string>
#include <system_error>

#include "platform/system_error.h"

namespace lke {

std::filesystem::path temp_root() {
    const char* t = std::getenv("TMPDIR");
    if (t && *t) return t;
    return "/tmp";
}

lk::Result<ScratchDir> ScratchDir::create(const char* prefix) {
    std::string pattern = (temp_root() / (std::string(prefix) + "XXXXXX")).string();
    if (!mkdtemp(pattern.data()))
        return lk::err("could not create a temporary folder: " + lk::last_os_error_text());
    return ScratchDir(pattern);
}

// The source path is emptied so that only the new owner's destructor deletes the folder.
ScratchDir::ScratchDir(ScratchDir&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }

ScratchDir::~ScratchDir() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace lke
