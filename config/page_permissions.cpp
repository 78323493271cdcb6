/*
 * Builds the page's permission set as plain data, without checking any call itself.
 * page_permissions passes each group of names to grant, which appends uniform entries to one list,
 * and then adds by hand what needs more than a name: a path scope and the link patterns.
 */
#include "config/page_permissions.h"

#include <initializer_list>

namespace larkspire {

namespace {

// Joins group and operation into the full command name: "event" with "emit" gives
// plugin:event|emit. Each entry is for window main and has no path scope. Repeated names are not
// filtered out.
void grant(shell::Permissions& set, const char* group, std::initializer_list<const char*> operations) {
    for (const char* op : operations)
        set.allowed.push_back({std::string("plugin:") + group + "|" + op, "main", std::nullopt});
}

}  // namespace

shell::Permissions page_permissions(const std::string& own_origin) {
    shell::Permissions set;
    set.own_origin = own_origin;
    // Most of these names are granted because the platform's permission list grants
    // them, not because the page calls them: the page calls only the shell commands
    // of the bridge contract (src/bridge/contract.json), and the shell runs no others.
    grant(set, "path", {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname",
                        "basename", "is_absolute"});
    grant(set, "event", {"listen", "unlisten", "emit", "emit_to"});
    // Window queries only: the page changes nothing of the window.
    grant(set, "window",
          {"get_all_windows", "title", "theme", "inner_position", "outer_position", "inner_size",
           "outer_size", "scale_factor", "is_fullscreen", "is_minimized", "is_maximized", "is_focused",
           "is_decorated", "is_resizable", "is_maximizable", "is_minimizable", "is_closable",
           "is_visible", "is_enabled", "is_always_on_top", "activity_name", "scene_identifier",
           "current_monitor", "primary_monitor", "available_monitors", "monitor_from_point",
           "cursor_position", "internal_toggle_maximize"});
    grant(set, "webview", {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"});
    grant(set, "app", {"version", "name", "shell_version", "identifier", "bundle_type", "register_listener",
                       "remove_listener", "supports_multiple_windows"});
    grant(set, "image", {"new", "from_bytes", "from_path", "rgba", "size"});
    grant(set, "resources", {"close"});
    grant(set, "menu",
          {"new", "create_default", "append", "prepend", "insert", "remove", "remove_at", "items", "get",
           "popup", "text", "set_text", "is_enabled", "set_enabled", "is_checked", "set_checked",
           "set_accelerator", "set_icon", "set_as_app_menu", "set_as_window_menu",
           "set_as_help_menu_for_nsapp", "set_as_windows_menu_for_nsapp"});
    grant(set, "tray",
          {"new", "get_by_id", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
           "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
           "set_visible"});
    grant(set, "dialog", {"open"});
    grant(set, "opener", {"open_url", "reveal_item_in_dir"});
    // Written out because grant cannot attach a scope. Naming open_path in the opener group above
    // as well would add a second entry without the folder limit.
    set.allowed.push_back({"plugin:opener|open_path", "main",
                           shell::PathScope{{shell::KnownFolder::documents, shell::KnownFolder::home}}});
    grant(set, "process", {"restart"});
    // Link patterns have a field of their own, apart from the open_url entry, so a further scheme
    // is added here. A file: address matches none of the four.
    set.opener_links = {{"mailto:*", "tel:*", "http://*", "https://*"}};
    // The list holds 97 entries here, 96 from grant and one for open_path. The header states this
    // number, so both change together.
    return set;
}

}  // namespace larkspire
