/*
 * Decides whether a page's call may run and which folders and addresses it may use. check_command
 * admits the call and hands out scopes; path_in_scope and link_in_scope test single values against
 * such scopes. The answer is no unless an entry matches, so empty lists admit nothing.
 */
#include "shell/permissions.h"

#include "platform/paths.h"

namespace shell {

lk::Result<CommandScopes> check_command(const Permissions& set, std::string_view command,
                                        std::string_view window, std::string_view origin) {
    const std::string refusal = "Command " + std::string(command) + " not allowed by ACL";
    if (origin != set.own_origin) return lk::err(refusal);
    for (const auto& entry : set.allowed) {
        // The first entry that fits supplies the path scope; later entries for the same command
        // are not merged in.
        if (entry.command != command || !glob_match(entry.window, window)) continue;
        return CommandScopes{entry.path_scope, set.opener_links};
    }
    return lk::err(refusal);
}

static std::optional<fs::path> resolve(KnownFolder folder) {
    switch (folder) {
        case KnownFolder::documents: return lk::documents_dir();
        case KnownFolder::home: return lk::home_dir();
    }
    return std::nullopt;
}

bool path_in_scope(const PathScope& scope, const fs::path& path) {
    if (!path.is_absolute()) return false;
    const fs::path canonical = lk::canonical_path(path);
    for (auto folder : scope.allow) {
        auto root = resolve(folder);
        // Both sides are canonicalised so they compare in one form; a folder that cannot be
        // resolved is skipped.
        if (root && lk::path_within(canonical, lk::canonical_path(*root))) return true;
    }
    return false;
}

bool glob_match(std::string_view pattern, std::string_view text) {
    // Iterative wildcard match with backtracking to the last '*'.
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // Lets the last '*' take one more character and retries: "a*c" on "abcc" first stops
            // after "abc", then matches with '*' as "bc".
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool link_in_scope(const LinkScope& scope, std::string_view address) {
    for (const auto& pattern : scope.allow)
        if (glob_match(pattern, address)) return true;
    return false;
}

}  // namespace shell
