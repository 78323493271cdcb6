/*
 * Scans a device folder for a render node and, finding none, switches WebKit's DMA-BUF renderer
 * off through the environment.
 */
#include "shell/gtk/renderer_choice.h"

#include <cstdlib>
#include <system_error>

namespace shell::gtk {

bool has_render_node(const std::filesystem::path& dri) {
    std::error_code ec;
    // A missing or unreadable folder ends the loop, which counts as no node.
    for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().starts_with("renderD")) return true;
    }
    return false;
}

void choose_web_renderer() {
    constexpr const char* variable = "WEBKIT_DISABLE_DMABUF_RENDERER";
    if (std::getenv(variable) != nullptr) return;
    if (!has_render_node("/dev/dri")) setenv(variable, "1", 0);
}

}  // namespace shell::gtk
