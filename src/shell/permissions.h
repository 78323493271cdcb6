#pragma once
// The page's permission set as data, and the one check every shell command
// passes: is this command allowed for this window and page, with which scopes.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace shell {

namespace fs = std::filesystem;

// Folders named by role; resolved at the time of each check.
enum class KnownFolder { documents, home };

// Paths allowed: each folder and everything below it.
struct PathScope {
    std::vector<KnownFolder> allow;
};

// Addresses allowed: glob patterns where '*' matches any text.
struct LinkScope {
    std::vector<std::string> allow;
};

struct AllowedCommand {
    std::string command;                 // e.g. "plugin:opener|open_path"
    std::string window;                  // window label pattern
    std::optional<PathScope> path_scope; // the command's own scope
};

struct Permissions {
    std::string own_origin;              // only pages of this origin are admitted
    std::vector<AllowedCommand> allowed;
    LinkScope opener_links;              // the opener group's scope
};

// The scopes an allowed command runs with.
struct CommandScopes {
    std::optional<PathScope> paths;
    LinkScope links;
};

// "Command <name> not allowed by ACL" unless an entry admits the call.
lk::Result<CommandScopes> check_command(const Permissions& set, std::string_view command,
                                        std::string_view window, std::string_view origin);

// Whether the path (canonicalised first) lies in one of the scope's folders.
bool path_in_scope(const PathScope& scope, const fs::path& path);
bool link_in_scope(const LinkScope& scope, std::string_view address);
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace shell
