#pragma once
// Scratch space: only ever under TMPDIR (the caller points it at the job's own
// folder), removed again when the owner goes.

#include <filesystem>

#include "platform/result.h"

namespace lke {

// TMPDIR when set and not empty, else /tmp.
std::filesystem::path temp_root();

class ScratchDir {
public:
    // A new folder "<prefix>XXXXXX" under temp_root().
    static lk::Result<ScratchDir> create(const char* prefix);
    ScratchDir(ScratchDir&& o) noexcept;
    ScratchDir& operator=(ScratchDir&&) = delete;
    ~ScratchDir();
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const char* name) const { return path_ / name; }

private:
    explicit ScratchDir(std::filesystem::path p) : path_(std::move(p)) {}
    std::filesystem::path path_;
};

}  // namespace lke
