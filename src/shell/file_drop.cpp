/*
 * Translates raw drag signals into phases and passes them on to the page. FileDragTracker holds
 * the state between signals: motion or dropped comes first, files then supplies the paths, and
 * left takes effect only through settle. report_file_drop widens the asset scope before it emits
 * the event, so the page can show the paths as soon as it hears of them.
 */
#include "shell/file_drop.h"

#include <string_view>
#include <system_error>

#include "bridge/contract.h"
#include "bridge/page_events.h"
#include "shell/app.h"

namespace shell {

namespace {

std::string_view event_name(DropPhase phase) {
    switch (phase) {
        case DropPhase::enter: return bridge::page_event::drag_enter;
        case DropPhase::over: return bridge::page_event::drag_over;
        case DropPhase::drop: return bridge::page_event::drag_drop;
        case DropPhase::leave: return bridge::page_event::drag_leave;
    }
    return bridge::page_event::drag_leave;
}

}  // namespace

void report_file_drop(App& app, DropPhase phase, const std::vector<std::filesystem::path>& paths, int x, int y) {
    bridge::page::DragPayload payload{.paths = std::nullopt, .position = {.x = x, .y = y}};
    // On over and leave the paths stay nullopt, which differs from an empty list.
    if (phase == DropPhase::enter || phase == DropPhase::drop) {
        payload.paths.emplace();
        for (const auto& p : paths) {
            std::error_code ec;
            // With an error code a failed check returns false instead of throwing, and the path is
            // then treated as a file. A path the scope refuses is still listed in the payload.
            if (std::filesystem::is_directory(p, ec)) app.asset_scope().allow_folder_files(p);
            else (void)app.asset_scope().allow_file(p);
            payload.paths->push_back(p.string());
        }
    }
    app.events().emit(std::string(event_name(phase)), payload.write());
}

bool FileDragTracker::motion(int x, int y) {
    x_ = x;
    y_ = y;
    leaving_ = false;  // it came back before the leave was reported
    if (inside_) {
        report_(DropPhase::over, {}, x, y);
        return false;
    }
    // The enter is not reported yet, because it has to carry the paths that files brings.
    inside_ = true;
    return true;
}

void FileDragTracker::left() {
    if (inside_) leaving_ = true;
}

void FileDragTracker::dropped(int x, int y) {
    // Cancels the leave that came just before the drop, so settle will not report it.
    leaving_ = false;
    dropping_ = true;
    x_ = x;
    y_ = y;
}

bool FileDragTracker::files(std::vector<std::filesystem::path> paths) {
    if (dropping_) {
        // The state is reset before the report, so the next motion counts as a new enter.
        dropping_ = false;
        inside_ = false;
        report_(DropPhase::drop, std::move(paths), x_, y_);
        return true;
    }
    // If the drag has already left by the time its files arrive, they are ignored.
    if (inside_) report_(DropPhase::enter, std::move(paths), x_, y_);
    return false;
}

bool FileDragTracker::settle() {
    if (!leaving_) return false;
    leaving_ = false;
    inside_ = false;
    // A leave brings no position of its own, so the last known one is sent.
    report_(DropPhase::leave, {}, x_, y_);
    return true;
}

}  // namespace shell
