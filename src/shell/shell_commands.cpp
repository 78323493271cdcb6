/*
 * Looks up a command by its full name and runs the matching handler, which answers through the
 * invocation's `resolve` or `reject`. Most table entries go through `with_args`, which reads the
 * arguments into a typed struct first; window queries are recognised by their prefix instead.
 * Path, event and query handlers answer before they return, while the dialog and opener handlers
 * pass a callback holding a copy of the invocation to the window system and answer from there.
 * Commands that need the window get it from `window_of`, which has already rejected the call when
 * it returns null.
 */
#include "shell/shell_commands.h"

#include <cctype>
#include <cstdlib>
#include <map>
#include <system_error>

#include "bridge/command_args.h"
#include "bridge/contract.h"
#include "platform/paths.h"
#include "shell/app.h"
#include "shell/boundary.h"
#include "shell/window_services.h"
#include "platform/json.h"

namespace shell {

namespace {

namespace args = bridge::args;
using Handler = void (*)(Invocation&, const CommandScopes&);

// The command's arguments are read into its struct first: a call with one missing
// or of the wrong type is refused before the handler runs.
template <class Args, void (*handle)(Invocation&, const CommandScopes&, const Args&)>
void with_args(Invocation& inv, const CommandScopes& scopes) {
    // `read` lives until the handler returns, so a handler that answers later must copy what it
    // needs from its arguments into the callback.
    auto read = Args::read(inv);
    if (!read) return inv.reject(read.error());
    handle(inv, scopes, *read);
}

// ---- path ----------------------------------------------------------------

// A path written back as text: normalised, without a trailing separator.
std::string path_text(const fs::path& p) {
    // "/a/b/../c/" normalises to "/a/c/" and is cut to "/a/c". The size check keeps the root "/"
    // whole, and an empty path becomes ".".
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
        // A failed lookup and an unknown name both come out as `nullopt`, so the caller gives one
        // rejection for either.
        return dir.ok() ? std::optional<fs::path>(*dir) : std::nullopt;
    }
    if (name == "temp") {
        const char* tmp = std::getenv("TMPDIR");
        // A relative TMPDIR is passed over, as its meaning would depend on the working directory.
        return fs::path(tmp && lk::is_absolute_path(tmp) ? tmp : "/tmp");
    }
    return std::nullopt;
}

void path_resolve_directory(Invocation& inv, const CommandScopes&, const args::PathResolveDirectoryArgs& a) {
    auto folder = known_folder(*inv.app, a.directory);
    if (!folder) return inv.reject("could not find the folder `" + a.directory + "`");
    fs::path result = *folder;
    if (a.path) result /= *a.path;
    inv.resolve(path_text(result));
}

void path_join(Invocation& inv, const CommandScopes&, const args::PathJoinArgs& a) {
    fs::path result;
    // `/=` starts afresh at an absolute part: "a", "/b", "c" gives "/b/c". No parts at all gives
    // ".".
    for (const auto& part : a.paths) result /= part;
    inv.resolve(path_text(result));
}

void path_resolve(Invocation& inv, const CommandScopes&, const args::PathResolveArgs& a) {
    std::error_code ec;
    // With an error code `current_path` does not throw but returns an empty path on failure; the
    // answer is then built from the parts alone and may be relative.
    fs::path result = fs::current_path(ec);
    for (const auto& part : a.paths) result /= part;
    inv.resolve(path_text(result));
}

void path_normalize(Invocation& inv, const CommandScopes&, const args::PathNormalizeArgs& a) {
    inv.resolve(a.path.empty() ? std::string(".") : path_text(a.path));
}

void path_dirname(Invocation& inv, const CommandScopes&, const args::PathDirnameArgs& a) {
    // The trailing separator has to go first: the parent of "/a/b/" would otherwise be "/a/b" and
    // not "/a". The root and a bare name such as "file" are rejected.
    fs::path p = fs::path(path_text(a.path));
    if (!p.has_parent_path() || p == p.root_path()) return inv.reject("Path does not have a parent");
    inv.resolve(path_text(p.parent_path()));
}

void path_extname(Invocation& inv, const CommandScopes&, const args::PathExtnameArgs& a) {
    auto ext = fs::path(a.path).filename().extension().string();
    // The extension still has its dot here, so "a." yields "." and is rejected like a name with
    // none. A leading dot does not start an extension: ".profile" is rejected too, while
    // "a.tar.gz" gives "gz".
    if (ext.size() < 2) return inv.reject("Path does not have an extension");
    inv.resolve(ext.substr(1));
}

void path_basename(Invocation& inv, const CommandScopes&, const args::PathBasenameArgs& a) {
    std::string name = fs::path(path_text(a.path)).filename().string();
    if (name.empty() || name == "/") return inv.reject("Path does not have a basename");
    if (a.ext) {
        std::string ext = *a.ext;
        // "png" and ".png" mean the same, so "photo.png" becomes "photo" with either.
        if (!ext.empty() && ext.front() != '.') ext.insert(0, ".");
        // The name must be longer than the suffix, so ".png" with the suffix "png" stays as it is
        // and does not end up empty.
        if (name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0)
            name.resize(name.size() - ext.size());
    }
    inv.resolve(name);
}

void path_is_absolute(Invocation& inv, const CommandScopes&, const args::PathIsAbsoluteArgs& a) {
    inv.resolve(lk::is_absolute_path(a.path));
}

// ---- event ---------------------------------------------------------------

bool valid_event_name(const std::string& name) {
    if (name.empty()) return false;
    // The cast matters: `isalnum` is undefined for negative values, which a plain `char` may hold
    // for bytes above 127.
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' || c == '_'))
            return false;
    return true;
}

void event_listen(Invocation& inv, const CommandScopes&, const args::EventListenArgs& a) {
    if (!valid_event_name(a.event)) return inv.reject("invalid event name: " + a.event);
    inv.resolve(inv.app->events().listen(a.event, a.handler));
}

void event_unlisten(Invocation& inv, const CommandScopes&, const args::EventUnlistenArgs& a) {
    inv.app->events().unlisten(a.event, a.event_id);
    inv.resolve(nullptr);
}

// emit_to has the same arguments: there is one window.
template <class Args>
void event_emit(Invocation& inv, const CommandScopes&, const Args& a) {
    if (!valid_event_name(a.event)) return inv.reject("invalid event name: " + a.event);
    inv.app->events().emit(a.event, a.payload);
    inv.resolve(nullptr);
}

// ---- dialog, opener, process, window ---------------------------------------

// Answers that the window system gives later arrive outside the call's own
// catch: whatever escapes here is the call's failure too.
template <class Body>
void answer_later(const Invocation& inv, Body&& body) {
    at_boundary(body, [&](const std::string& what) { inv.reject(unexpected_failure_text(inv.command, what)); });
}

// Null means that the call has been answered with a rejection, so callers just return and must not
// answer again.
WindowServices* window_of(Invocation& inv) {
    auto* services = inv.app->window_services();
    if (!services) inv.reject("the window is not available");
    return services;
}

// Options left out take the window system's defaults.
OpenDialogOptions dialog_options(const args::OpenDialogOptions& given) {
    OpenDialogOptions options;
    options.directory = given.directory.value_or(false);
    options.multiple = given.multiple.value_or(false);
    options.title = given.title.value_or("");
    options.default_path = given.default_path.value_or("");
    for (const auto& f : given.filters.value_or(std::vector<args::DialogFilter>{}))
        options.filters.push_back({f.name.value_or(""), f.extensions.value_or(std::vector<std::string>{})});
    return options;
}

void dialog_open(Invocation& inv, const CommandScopes&, const args::DialogOpenArgs& a) {
    auto* window = window_of(inv);
    if (!window) return;
    const OpenDialogOptions options = dialog_options(a.options);
    // The dialog answers later; the invocation travels with its callback.
    window->open_dialog(options, [inv, options](std::vector<fs::path> picked) {
        answer_later(inv, [&] {
            auto& scope = inv.app->asset_scope();
            // Stays null when nothing was picked, which tells a cancelled dialog apart from a list
            // of paths.
            Json answer = nullptr;
            if (!picked.empty()) {
                Json paths = Json::array();
                for (const auto& p : picked) {
                    // The scope is widened before the answer goes out, so the page can use a path
                    // as soon as it learns of it. A picked folder opens its whole tree, a picked
                    // file just itself.
                    if (options.directory) scope.allow_tree(p);
                    else (void)scope.allow_file(p);
                    paths.push_back(p.string());
                }
                // The shape follows the request and not the number picked: one file gives a
                // one-element array with `multiple` and a plain string without it.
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

void opener_open_url(Invocation& inv, const CommandScopes& scopes, const args::OpenerOpenUrlArgs& a) {
    // The scope is tested before the window is asked for, so a forbidden address gets the same
    // rejection whether or not there is a window.
    if (!link_in_scope(scopes.links, a.url)) return inv.reject("Not allowed to open url " + a.url);
    auto* window = window_of(inv);
    if (!window) return;
    window->open_uri(a.url, answer_launch(inv));
}

void opener_open_path(Invocation& inv, const CommandScopes& scopes, const args::OpenerOpenPathArgs& a) {
    // A missing path scope allows nothing, rather than everything.
    if (!scopes.paths || !path_in_scope(*scopes.paths, a.path))
        return inv.reject("Not allowed to open path " + a.path);
    auto* window = window_of(inv);
    if (!window) return;
    window->open_path(a.path, answer_launch(inv));
}

void opener_reveal(Invocation& inv, const CommandScopes&, const args::OpenerRevealItemInDirArgs& a) {
    // Every path is checked before the window system is called: one relative path refuses the
    // whole request and nothing is revealed.
    for (const auto& p : a.paths)
        if (!lk::is_absolute_path(p)) return inv.reject("the path is not absolute: " + p);
    auto* window = window_of(inv);
    if (!window) return;
    window->reveal(std::vector<fs::path>(a.paths.begin(), a.paths.end()), answer_launch(inv));
}

void process_restart(Invocation& inv, const CommandScopes&) {
    auto* window = window_of(inv);
    if (!window) return;
    // Answered first, so the reply does not depend on `restart()` coming back.
    inv.resolve(nullptr);
    window->restart();
}

void app_query(Invocation& inv, const CommandScopes&) {
    const auto& id = inv.app->identity();
    // Takes what follows the bar. Without a bar `find` returns `npos`, and adding one wraps to
    // zero, so the whole command is compared.
    const std::string op = inv.command.substr(inv.command.find('|') + 1);
    if (op == "version") return inv.resolve(id.version);
    if (op == "name") return inv.resolve(id.product_name);
    if (op == "identifier") return inv.resolve(id.identifier);
    inv.reject("Command " + inv.command + " not found");
}

void window_query(Invocation& inv, const CommandScopes&) {
    auto* window = window_of(inv);
    if (!window) return;
    // "plugin:window|title" asks for "title". Which questions exist is up to the window system,
    // whose error text becomes the rejection.
    auto answer = window->window_query(inv.command.substr(inv.command.find('|') + 1));
    answer.ok() ? inv.resolve(*answer) : inv.reject(answer.error());
}

// Commands without arguments (the app and window queries, restart) take none.
const std::map<std::string, Handler, std::less<>>& handlers() {
    namespace name = bridge::shell_command;
    // Built on the first call and kept for the life of the program; the language makes that first
    // initialisation safe across threads.
    static const std::map<std::string, Handler, std::less<>> table = [] {
        const std::pair<std::string_view, Handler> entries[] = {
            {name::path_resolve_directory, with_args<args::PathResolveDirectoryArgs, path_resolve_directory>},
            {name::path_resolve, with_args<args::PathResolveArgs, path_resolve>},
            {name::path_normalize, with_args<args::PathNormalizeArgs, path_normalize>},
            {name::path_join, with_args<args::PathJoinArgs, path_join>},
            {name::path_dirname, with_args<args::PathDirnameArgs, path_dirname>},
            {name::path_extname, with_args<args::PathExtnameArgs, path_extname>},
            {name::path_basename, with_args<args::PathBasenameArgs, path_basename>},
            {name::path_is_absolute, with_args<args::PathIsAbsoluteArgs, path_is_absolute>},
            {name::event_listen, with_args<args::EventListenArgs, event_listen>},
            {name::event_unlisten, with_args<args::EventUnlistenArgs, event_unlisten>},
            {name::event_emit, with_args<args::EventEmitArgs, event_emit>},
            {name::event_emit_to, with_args<args::EventEmitToArgs, event_emit>},
            {name::dialog_open, with_args<args::DialogOpenArgs, dialog_open>},
            {name::opener_open_url, with_args<args::OpenerOpenUrlArgs, opener_open_url>},
            {name::opener_open_path, with_args<args::OpenerOpenPathArgs, opener_open_path>},
            {name::opener_reveal_item_in_dir, with_args<args::OpenerRevealItemInDirArgs, opener_reveal>},
            {name::process_restart, process_restart},
            {name::app_version, app_query},
            {name::app_name, app_query},
            {name::app_identifier, app_query},
        };
        std::map<std::string, Handler, std::less<>> map;
        // A `string_view` turns into a `std::string` only explicitly, which `emplace` does and an
        // initialiser list of the map would not. Should a name be listed twice, the first entry
        // stays.
        for (const auto& [command, handle] : entries) map.emplace(command, handle);
        return map;
    }();
    return table;
}

}  // namespace

// True means that the command was recognised, even if its handler rejected it or will answer
// later. On false the invocation has not been answered, so that is left to the caller.
bool run_shell_command(Invocation& inv, const CommandScopes& scopes) {
    auto it = handlers().find(inv.command);
    if (it != handlers().end()) {
        it->second(inv, scopes);
        return true;
    }
    // `rfind` from position 0 can match at the start only, which makes this a prefix test.
    if (inv.command.rfind("plugin:window|", 0) == 0) {
        window_query(inv, scopes);
        return true;
    }
    return false;
}

}  // namespace shell
