#pragma once
// The file a run reads, opened once and checked on what was opened. Every
// later reader, the engine's own and its helper programs (which take a file
// by its name), reads it by path(): a name of the opened file itself, so what
// is put in the input's place after the check (a FIFO that would block them
// for ever, another file) is never read.

#include <filesystem>

#include "platform/result.h"
#include "platform/unique_fd.h"

namespace lke {

class InputFile {
public:
    // Refuses what is not a regular file with something in it, in words for the user.
    static lk::Result<InputFile> open(const std::filesystem::path& path);

    // /proc/<the engine's pid>/fd/<n>: the opened file, for us and our children alike.
    const std::filesystem::path& path() const { return path_; }
    // The name the user gave, for words about the file, never to read it by.
    const std::filesystem::path& name() const { return name_; }

private:
    lk::UniqueFd fd_;
    std::filesystem::path path_;
    std::filesystem::path name_;
};

}  // namespace lke
