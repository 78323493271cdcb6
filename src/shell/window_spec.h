#pragma once
// How the shell's one window looks when it is created.

#include <string>

namespace shell {

struct WindowSpec {
    std::string label = "main";
    std::string page = "index.html";  // below the page origin
    std::string title;
    int width = 800;                  // inner size, logical pixels
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    bool resizable = true;
};

}  // namespace shell
