#pragma once
// What a file drag onto the window means to the page: dropped files become
// displayable (a folder with the files directly in it) and the page hears of
// every phase as an event.

#include <filesystem>
#include <vector>

namespace shell {

class App;

enum class DropPhase { enter, over, drop, leave };

// Admits the paths to the AssetScope and emits the phase's event with
// {paths (enter and drop), position: {x, y}}.
void report_file_drop(App& app, DropPhase phase, const std::vector<std::filesystem::path>& paths, int x, int y);

}  // namespace shell
