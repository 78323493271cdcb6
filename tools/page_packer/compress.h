#pragma once
// Brotli streams of the page files, made on all cores.

#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace packer {

// Quality 11 with the largest standard window: the table is built once and
// read by every start of the program.
lk::Result<std::vector<std::string>> compress_all(const std::vector<std::string_view>& inputs, int quality = 11);

}  // namespace packer
