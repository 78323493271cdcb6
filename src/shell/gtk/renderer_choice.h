#pragma once
// WebKit's DMA-BUF renderer draws through a GPU render node. Where the machine
// has none (a virtual machine without a virtual GPU, a headless X server) it
// produces no frames at all: animations and requestAnimationFrame stop, and
// a sliding sheet stays off screen. There the web view renders without it.

#include <filesystem>

namespace shell::gtk {

// Whether `dri` (normally /dev/dri) holds a render node.
bool has_render_node(const std::filesystem::path& dri);

// Turns the DMA-BUF renderer off when no render node exists, unless the user
// chose either way already. Call before GTK and WebKit start.
void choose_web_renderer();

}  // namespace shell::gtk
