#pragma once
// The application handle: what every command reaches through its invocation
// (managed state, the runtime, the asset scope, the path resolver) and the one
// door for the page's calls. It knows nothing of GTK; the web view backend
// feeds it invocations and carries its answers and channel messages to the page.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/result.h"
#include "shell/asset_scope.h"
#include "shell/channel.h"
#include "shell/event_bus.h"
#include "shell/permissions.h"
#include "shell/runtime.h"
#include "shell/state.h"

namespace shell {

namespace fs = std::filesystem;

class WindowServices;
struct Invocation;

struct AppIdentity {
    std::string identifier;    // reverse-domain application id
    std::string product_name;
    std::string version;
};

// Answers whether it handled the invocation; false hands it back untouched.
using Router = std::function<bool(Invocation&)>;

// Always held by a shared pointer (std::make_shared): every call holds it too.
class App : public std::enable_shared_from_this<App> {
public:
    App(AppIdentity identity, Permissions permissions, std::shared_ptr<Outbox> outbox);

    const AppIdentity& identity() const { return identity_; }
    StateRegistry& states() { return states_; }
    template <class T>
    std::shared_ptr<T> state() const { return states_.get<T>(); }
    Runtime& runtime() { return *runtime_; }
    AssetScope& asset_scope() { return asset_scope_; }
    EventBus& events() { return events_; }
    const Permissions& permissions() const { return permissions_; }
    const std::shared_ptr<Outbox>& outbox() const { return outbox_; }

    // The path resolver.
    std::optional<fs::path> resource_dir() const;
    lk::Result<fs::path> app_cache_dir() const;

    void set_router(Router router) { router_ = std::move(router); }
    void set_window_services(WindowServices* services) { window_ = services; }
    WindowServices* window_services() const { return window_; }

    // A page call, on the event-loop thread: shell commands are checked against
    // the permission set and run by the shell; every other name goes to the router.
    // An exception that escapes a handler becomes the call's failure answer.
    // The call holds the application (`Invocation::app`).
    void invoke(Invocation inv);

private:
    void dispatch(Invocation inv);

    AppIdentity identity_;
    Permissions permissions_;
    std::shared_ptr<Outbox> outbox_;
    StateRegistry states_;
    std::unique_ptr<Runtime> runtime_ = std::make_unique<Runtime>();
    AssetScope asset_scope_;
    EventBus events_;
    Router router_;
    WindowServices* window_ = nullptr;
};

}  // namespace shell
