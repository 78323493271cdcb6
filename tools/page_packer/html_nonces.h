#pragma once
// Marks a page's style elements for the policy: every <style> element gets a
// nonce attribute whose value is the shell's placeholder, which each response
// replaces with a fresh nonce. Script elements get none: scripts come from files,
// allowed by origin and hash, and an inline script added later never runs.

#include <string>
#include <string_view>

namespace packer {

std::string add_nonce_placeholders(std::string_view html);

}  // namespace packer
