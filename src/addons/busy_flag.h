#pragma once
// The add-on busy flag that installations and removals share, and the way both
// finish: the engine's method list is forgotten, then the flag is cleared.

#include "addons/addon_state.h"
#include "shell/app.h"

namespace larkspire {

// Owns the `installing` flag of Addon after the exchange that set it; clears it
// on release, or on the way out of whatever path the command takes.
class BusyGuard {
public:
    explicit BusyGuard(Addon& addon) : addon_(&addon) {}
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;
    ~BusyGuard() { release(); }
    void release() {
        if (addon_) addon_->installing.store(false);
        addon_ = nullptr;
    }

private:
    Addon* addon_;
};

// Empties the Methods cache, so the next app_info asks the engine again.
void forget_engine_methods(shell::App& app);

}  // namespace larkspire
