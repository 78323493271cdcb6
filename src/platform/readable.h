#pragma once
// Waiting for a stream to have something to read, with a second descriptor that
// calls the wait off (an eventfd written when the stream's writers are ended).

#include <cstddef>

namespace lk {

// Waits until `fd` can be read without blocking (data, its end or an error), or
// until `stop` (-1: none) is readable; true for `fd`, false once `stop` is
// readable, even while `fd` is too.
bool wait_readable(int fd, int stop);

// How many bytes a pipe holds that can be read now (0 when unknown).
std::size_t bytes_waiting(int fd);

}  // namespace lk
