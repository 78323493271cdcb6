#include "shell/file_drop.h"

#include <system_error>

#include "shell/app.h"
#include "shell/shell_commands.h"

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

}  // namespace shell
