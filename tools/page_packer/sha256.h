#pragma once
// SHA-256 (FIPS 180-4) of a byte string, for the script hashes of the page policy.

#include <array>
#include <cstdint>
#include <string_view>

namespace packer {

std::array<std::uint8_t, 32> sha256(std::string_view bytes);

}  // namespace packer
