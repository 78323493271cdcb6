#pragma once
// The application's configuration, fixed when the program is built: identity
// (the version is the project's, from the build), the window `main`, the
// content security policy, the page files and the page's permission set.

#include <string>
#include <string_view>

#include "shell/app.h"
#include "shell/permissions.h"
#include "shell/window_spec.h"

namespace shell {
struct AssetTable;
}

namespace larkspire {

struct ApplicationContext {
    shell::AppIdentity identity;     // product name, version, identifier
    shell::WindowSpec window;
    // The policy with "{asset}" standing for the asset server's origin, which
    // is known only once the server listens.
    std::string policy;
    const shell::AssetTable* page_files = nullptr;
    std::string icon_path;            // page file used as the window icon
    shell::Permissions permissions;
};

// The custom scheme and origin the page is served under.
inline constexpr std::string_view page_scheme = "larkspire";
inline constexpr std::string_view page_origin = "larkspire://localhost";

ApplicationContext app_context(const shell::AssetTable& page_files);

}  // namespace larkspire
