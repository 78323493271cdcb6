#pragma once
// What the page may call of the shell's own commands, as data.

#include <string>

#include "shell/permissions.h"

namespace larkspire {

// The one capability of window `main`: 97 shell commands for pages of
// `own_origin`; opening a path is limited to Documents and home, opening a
// link to mailto, tel, http and https addresses.
shell::Permissions page_permissions(const std::string& own_origin);

}  // namespace larkspire
