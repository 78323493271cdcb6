#include "shell/file_drop.h"

#include <system_error>

#include "shell/app.h"
#include "shell/shell_commands.h"
#include "platform/json.h"

namespace shell {

namespace {

const char* event_name(DropPhase phase) {
    switch (phase) {
        case DropPhase::enter: return drag_enter_event;
        case DropPhase::over: return drag_over_event;
        case DropPhase::drop: return drag_drop_event;
        case DropPhase::leave: return drag_leave_event;
    }
    return drag_leave_event;
}

}  // namespace

void report_file_drop(App& app, DropPhase phase, const std::vector<std::filesystem::path>& paths, int x, int y) {
    Json payload = {{"position", {{"x", x}, {"y", y}}}};
    if (phase == DropPhase::enter || phase == DropPhase::drop) {
        Json list = Json::array();
        for (const auto& p : paths) {
            std::error_code ec;
            if (std::filesystem::is_directory(p, ec)) app.asset_scope().allow_folder_files(p);
            else (void)app.asset_scope().allow_file(p);
            list.push_back(p.string());
        }
        payload["paths"] = std::move(list);
    }
    app.events().emit(event_name(phase), payload);
}

bool FileDragTracker::motion(int x, int y) {
    x_ = x;
    y_ = y;
    leaving_ = false;  // it came back before the leave was reported
    if (inside_) {
        report_(DropPhase::over, {}, x, y);
        return false;
    }
    inside_ = true;
    return true;
}

void FileDragTracker::left() {
    if (inside_) leaving_ = true;
}

void FileDragTracker::dropped(int x, int y) {
    leaving_ = false;
    dropping_ = true;
    x_ = x;
    y_ = y;
}

bool FileDragTracker::files(std::vector<std::filesystem::path> paths) {
    if (dropping_) {
        dropping_ = false;
        inside_ = false;
        report_(DropPhase::drop, std::move(paths), x_, y_);
        return true;
    }
    if (inside_) report_(DropPhase::enter, std::move(paths), x_, y_);
    return false;
}

bool FileDragTracker::settle() {
    if (!leaving_) return false;
    leaving_ = false;
    inside_ = false;
    report_(DropPhase::leave, {}, x_, y_);
    return true;
}

}  // namespace shell
