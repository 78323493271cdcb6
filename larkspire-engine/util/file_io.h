#pragma once
// Small owners and loops over POSIX file descriptors.

#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>

#include "platform/result.h"

namespace lke {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    ~UniqueFd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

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
