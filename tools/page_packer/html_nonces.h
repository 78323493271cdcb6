#pragma once
// Marks a page's inline content for the policy: every <style> element, and every
// <script> element without a src attribute, gets a nonce attribute whose value
// is the shell's placeholder, which each response replaces with a fresh nonce.

#include <string>
#include <string_view>

namespace packer {

std::string add_nonce_placeholders(std::string_view html);

}  // namespace packer
