#pragma once
// Loops over POSIX file descriptors; the descriptors are owned by the
// platform's UniqueFd.

#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>

#include "platform/result.h"
#include "platform/unique_fd.h"

namespace lke {

using lk::UniqueFd;

// A pipe whose ends close on exec: {read end, write end}.
lk::Result<std::pair<UniqueFd, UniqueFd>> make_pipe();
// Whole frames pass through pipes; larger buffers mean fewer switches.
void enlarge_pipe(int fd);

// Reads exactly n bytes. Answers the number read: less than n only at the end of input.
// A read error is answered as -1 with errno set.
long read_full(int fd, void* data, std::size_t n);
// Writes all n bytes; false with errno set on failure.
bool write_all(int fd, const void* data, std::size_t n);

// The first bytes of a file (fewer when it is shorter).
lk::Result<std::string> read_head(const std::filesystem::path& path, std::size_t n);

}  // namespace lke
