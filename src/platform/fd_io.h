#pragma once
// Loops over POSIX file descriptors that finish what one call may leave half
// done, and pipes; the descriptors are owned by UniqueFd.

#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>

#include "platform/result.h"
#include "platform/unique_fd.h"

namespace lk {

// A pipe whose ends close on exec: {read end, write end}.
Result<std::pair<UniqueFd, UniqueFd>> make_pipe();
// Whole video frames pass through pipes; larger buffers mean fewer switches.
void enlarge_pipe(int fd);

// Reads exactly n bytes. Answers the number read: less than n only at the end of input.
// A read error is answered as -1 with errno set.
long read_full(int fd, void* data, std::size_t n);
// Writes all n bytes; false with errno set on failure.
bool write_all(int fd, const void* data, std::size_t n);

// The first bytes of a file (fewer when it is shorter).
Result<std::string> read_head(const std::filesystem::path& path, std::size_t n);

}  // namespace lk
