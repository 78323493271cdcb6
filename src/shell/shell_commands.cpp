#include "shell/shell_commands.h"

#include <cctype>
#include <cstdlib>
#include <map>
#include <system_error>

#include "platform/paths.h"
#include "shell/app.h"
#include "shell/args.h"
#include "shell/boundary.h"
#include "shell/window_services.h"

namespace shell {

namespace {

using Handler = void (*)(Invocation&, const CommandScopes&);

// ---- path ----------------------------------------------------------------

// A path written back as text: normalised, without a trailing separator.
std::string path_text(const fs::path& p) {
    std::string text = p.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text.empty() ? "." : text;
}

std::optional<fs::path> known_folder(App& app, const std::string& name) {
    if (name == "document") return lk::documents_dir();
    if (name == "home") return lk::home_dir();
    if (name == "cache") return lk::cache_home();
    if (name == "data") return lk::data_home();
    if (name == "config") return lk::config_home();
    if (name == "resource") return app.resource_dir();
    if (name == "appCache") {
        auto dir = app.app_cache_dir();
        return dir.ok() ? std::optional<fs::path>(*dir) : std::nullopt;
    }
    if (name == "temp") {
        const char* tmp = std::getenv("TMPDIR");
        return fs::path(tmp && lk::is_absolute_path(tmp) ? tmp : "/tmp");
    }
    return std::nullopt;
}

void path_resolve_directory(Invocation& inv, const CommandScopes&) {
    auto directory = read_string(inv, "directory");
    if (!directory) return inv.reject(directory.error());
    auto below = read_optional_string(inv, "path");
    if (!below) return inv.reject(below.error());
    auto folder = known_folder(*inv.app, *directory);
    if (!folder) return inv.reject("could not find the folder `" + *directory + "`");
    fs::path result = *folder;
    if (*below) result /= **below;
    inv.resolve(path_text(result));
}

void path_join(Invocation& inv, const CommandScopes&) {
    auto parts = read_string_list(inv, "paths");
    if (!parts) return inv.reject(parts.error());
    fs::path result;
    for (const auto& part : *parts) result /= part;
    inv.resolve(path_text(result));
}

void path_resolve(Invocation& inv, const CommandScopes&) {
    auto parts = read_string_list(inv, "paths");
    if (!parts) return inv.reject(parts.error());
    std::error_code ec;
    fs::path result = fs::current_path(ec);
    for (const auto& part : *parts) result /= part;
    inv.resolve(path_text(result));
}

void path_normalize(Invocation& inv, const CommandScopes&) {
    auto path = read_string(inv, "path");
    if (!path) return inv.reject(path.error());
    inv.resolve(path->empty() ? std::string(".") : path_text(*path));
}

void path_dirname(Invocation& inv, const CommandScopes&) {
    auto path = read_string(inv, "path");
    if (!path) return inv.reject(path.error());
    fs::path p = fs::path(path_text(*path));
    if (!p.has_parent_path() || p == p.root_path()) return inv.reject("Path does not have a parent");
    inv.resolve(path_text(p.parent_path()));
}

void path_extname(Invocation& inv, const CommandScopes&) {
    auto path = read_string(inv, "path");
    if (!path) return inv.reject(path.error());
    auto ext = fs::path(*path).filename().extension().string();
    if (ext.size() < 2) return inv.reject("Path does not have an extension");
    inv.resolve(ext.substr(1));
}

void path_basename(Invocation& inv, const CommandScopes&) {
    auto path = read_string(inv, "path");
    if (!path) return inv.reject(path.error());
    auto suffix = read_optional_string(inv, "ext");
    if (!suffix) return inv.reject(suffix.error());
    std::string name = fs::path(path_text(*path)).filename().string();
    if (name.empty() || name == "/") return inv.reject("Path does not have a basename");
    if (*suffix) {
        std::string ext = **suffix;
        if (!ext.empty() && ext.front() != '.') ext.insert(0, ".");
        if (name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0)
            name.resize(name.size() - ext.size());
    }
    inv.resolve(name);
}

void path_is_absolute(Invocation& inv, const CommandScopes&) {
    auto path = read_string(inv, "path");
    if (!path) return inv.reject(path.error());
    inv.resolve(lk::is_absolute_path(*path));
}

// ---- event ---------------------------------------------------------------

bool valid_event_name(const std::string& name) {
    if (name.empty()) return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' || c == '_'))
            return false;
    return true;
}

void event_listen(Invocation& inv, const CommandScopes&) {
    auto event = read_string(inv, "event");
    if (!event) return inv.reject(event.error());
    if (!valid_event_name(*event)) return inv.reject("invalid event name: " + *event);
    auto handler = read_channel(inv, "handler");
    if (!handler) return inv.reject(handler.error());
    inv.resolve(inv.app->events().listen(*event, *handler));
}

void event_unlisten(Invocation& inv, const CommandScopes&) {
    auto event = read_string(inv, "event");
    if (!event) return inv.reject(event.error());
    auto id = read_value(inv, "eventId");
    if (!id) return inv.reject(id.error());
    if (!id->is_number_unsigned())
        return inv.reject("invalid args `eventId` for command `" + inv.command +
                          "`: " + type_mismatch(*id, "u32"));
    inv.app->events().unlisten(*event, id->get<std::uint64_t>());
    inv.resolve(nullptr);
}

void event_emit(Invocation& inv, const CommandScopes&) {
    auto event = read_string(inv, "event");
    if (!event) return inv.reject(event.error());
    if (!valid_event_name(*event)) return inv.reject("invalid event name: " + *event);
    inv.app->events().emit(*event, inv.args.value("payload", Json()));
    inv.resolve(nullptr);
}

// ---- dialog, opener, process, window ---------------------------------------

// Answers that the window system gives later arrive outside the call's own
// catch: whatever escapes here is the call's failure too.
template <class Body>
void answer_later(const Invocation& inv, Body&& body) {
    at_boundary(body, [&](const std::string& what) { inv.reject(unexpected_failure_text(inv.command, what)); });
}

WindowServices* window_of(Invocation& inv) {
    auto* services = inv.app->window_services();
    if (!services) inv.reject("the window is not available");
    return services;
}

// Every option read by the argument reader: a wrong kind is refused, not guessed.
lk::Result<OpenDialogOptions> read_dialog_options(const Invocation& inv) {
    auto raw = read_optional_object(inv, "options");
    if (!raw) return lk::err(raw.error());
    OpenDialogOptions options;
    auto directory = read_member_bool(inv, "options", *raw, "directory");
    if (!directory) return lk::err(directory.error());
    auto multiple = read_member_bool(inv, "options", *raw, "multiple");
    if (!multiple) return lk::err(multiple.error());
    auto title = read_member_string(inv, "options", *raw, "title");
    if (!title) return lk::err(title.error());
    auto default_path = read_member_string(inv, "options", *raw, "defaultPath");
    if (!default_path) return lk::err(default_path.error());
    auto filters = read_member_object_list(inv, "options", *raw, "filters");
    if (!filters) return lk::err(filters.error());
    options.directory = directory->value_or(false);
    options.multiple = multiple->value_or(false);
    options.title = title->value_or("");
    options.default_path = default_path->value_or("");
    for (const Json& f : filters->value_or(std::vector<Json>{})) {
        auto name = read_member_string(inv, "options", f, "name");
        if (!name) return lk::err(name.error());
        auto extensions = read_member_string_list(inv, "options", f, "extensions");
        if (!extensions) return lk::err(extensions.error());
        options.filters.push_back({name->value_or(""), extensions->value_or(std::vector<std::string>{})});
    }
    return options;
}

void dialog_open(Invocation& inv, const CommandScopes&) {
    auto options = read_dialog_options(inv);
    if (!options) return inv.reject(options.error());
    auto* window = window_of(inv);
    if (!window) return;
    // The dialog answers later; the invocation travels with its callback.
    window->open_dialog(*options, [inv, options = *options](std::vector<fs::path> picked) {
        answer_later(inv, [&] {
            auto& scope = inv.app->asset_scope();
            Json answer = nullptr;
            if (!picked.empty()) {
                Json paths = Json::array();
                for (const auto& p : picked) {
                    if (options.directory) scope.allow_tree(p);
                    else (void)scope.allow_file(p);
                    paths.push_back(p.string());
                }
                answer = options.multiple ? paths : paths.front();
            }
            inv.resolve(std::move(answer));
        });
    });
}

// The opener's answer: null once something took the address, else the system's text.
WindowServices::Launched answer_launch(const Invocation& inv) {
    return [inv](lk::Status launched) {
        answer_later(inv, [&] { launched.ok() ? inv.resolve(nullptr) : inv.reject(launched.error()); });
    };
}

void opener_open_url(Invocation& inv, const CommandScopes& scopes) {
    auto url = read_string(inv, "url");
    if (!url) return inv.reject(url.error());
    if (!link_in_scope(scopes.links, *url)) return inv.reject("Not allowed to open url " + *url);
    auto* window = window_of(inv);
    if (!window) return;
    window->open_uri(*url, answer_launch(inv));
}

void opener_open_path(Invocation& inv, const CommandScopes& scopes) {
    auto path = read_string(inv, "path");
    if (!path) return inv.reject(path.error());
    if (!scopes.paths || !path_in_scope(*scopes.paths, *path))
        return inv.reject("Not allowed to open path " + *path);
    auto* window = window_of(inv);
    if (!window) return;
    window->open_path(*path, answer_launch(inv));
}

void opener_reveal(Invocation& inv, const CommandScopes&) {
    auto paths = read_string_list(inv, "paths");
    if (!paths) return inv.reject(paths.error());
    for (const auto& p : *paths)
        if (!lk::is_absolute_path(p)) return inv.reject("the path is not absolute: " + p);
    auto* window = window_of(inv);
    if (!window) return;
    window->reveal(std::vector<fs::path>(paths->begin(), paths->end()), answer_launch(inv));
}

void process_restart(Invocation& inv, const CommandScopes&) {
    auto* window = window_of(inv);
    if (!window) return;
    inv.resolve(nullptr);
    window->restart();
}

void app_query(Invocation& inv, const CommandScopes&) {
    const auto& id = inv.app->identity();
    const std::string op = inv.command.substr(inv.command.find('|') + 1);
    if (op == "version") return inv.resolve(id.version);
    if (op == "name") return inv.resolve(id.product_name);
    if (op == "identifier") return inv.resolve(id.identifier);
    inv.reject("Command " + inv.command + " not found");
}

void window_query(Invocation& inv, const CommandScopes&) {
    auto* window = window_of(inv);
    if (!window) return;
    auto answer = window->window_query(inv.command.substr(inv.command.find('|') + 1));
    answer.ok() ? inv.resolve(*answer) : inv.reject(answer.error());
}

const std::map<std::string, Handler, std::less<>>& handlers() {
    static const std::map<std::string, Handler, std::less<>> table = {
        {"plugin:path|resolve_directory", path_resolve_directory},
        {"plugin:path|resolve", path_resolve},
        {"plugin:path|normalize", path_normalize},
        {"plugin:path|join", path_join},
        {"plugin:path|dirname", path_dirname},
        {"plugin:path|extname", path_extname},
        {"plugin:path|basename", path_basename},
        {"plugin:path|is_absolute", path_is_absolute},
        {"plugin:event|listen", event_listen},
        {"plugin:event|unlisten", event_unlisten},
        {"plugin:event|emit", event_emit},
        {"plugin:event|emit_to", event_emit},
        {"plugin:dialog|open", dialog_open},
        {"plugin:opener|open_url", opener_open_url},
        {"plugin:opener|open_path", opener_open_path},
        {"plugin:opener|reveal_item_in_dir", opener_reveal},
        {"plugin:process|restart", process_restart},
        {"plugin:app|version", app_query},
        {"plugin:app|name", app_query},
        {"plugin:app|identifier", app_query},
    };
    return table;
}

}  // namespace

bool run_shell_command(Invocation& inv, const CommandScopes& scopes) {
    auto it = handlers().find(inv.command);
    if (it != handlers().end()) {
        it->second(inv, scopes);
        return true;
    }
    if (inv.command.rfind("plugin:window|", 0) == 0) {
        window_query(inv, scopes);
        return true;
    }
    return false;
}

}  // namespace shell
