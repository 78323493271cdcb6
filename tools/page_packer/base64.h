#pragma once
// Base64 with the standard alphabet and padding (RFC 4648).

#include <string>
#include <string_view>

namespace packer {

std::string base64(std::string_view bytes);

}  // namespace packer
