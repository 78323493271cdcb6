#pragma once
// What a file drag onto the window means to the page: dropped files become
// displayable (a folder with the files directly in it) and the page hears of
// every phase as an event.

#include <filesystem>
#include <functional>
#include <vector>

namespace shell {

class App;

enum class DropPhase { enter, over, drop, leave };

// Admits the paths to the AssetScope and emits the phase's event with its
// DragPayload (the bridge contract's): the paths on enter and drop, and where.
void report_file_drop(App& app, DropPhase phase, const std::vector<std::filesystem::path>& paths, int x, int y);

// Turns the window system's drag signals into the phases the page hears:
// enter, over..., then drop or leave. GTK sends a leave right before every drop,
// so a leave is only reported once the event that carried it has been handled
// and no drop followed (`settle`, from the main loop's next turn).
class FileDragTracker {
public:
    using Report = std::function<void(DropPhase, std::vector<std::filesystem::path>, int x, int y)>;
    explicit FileDragTracker(Report report) : report_(std::move(report)) {}

    // The pointer moved over the window carrying files; true when the files are
    // wanted (the drag just entered): `files` follows with them.
    bool motion(int x, int y);
    // The pointer left, or a drop is about to follow.
    void left();
    // The files were let go at (x, y): `files` follows with them.
    void dropped(int x, int y);
    // The files asked for by `motion` or `dropped`; true when they were a drop's.
    bool files(std::vector<std::filesystem::path> paths);
    // The main loop has finished the event of a `left`; true when a leave is now reported.
    bool settle();

private:
    Report report_;
    bool inside_ = false;         // an enter was reported and no leave or drop yet
    bool leaving_ = false;        // a leave waits for `settle`
    bool dropping_ = false;       // the files of a drop are awaited
    int x_ = 0, y_ = 0;
};

}  // namespace shell
