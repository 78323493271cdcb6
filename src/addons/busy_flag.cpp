/*
 * Empties the engine's cached method list, if the app holds one.
 */
#include "addons/busy_flag.h"

#include "engine/methods.h"

namespace larkspire {

void forget_engine_methods(shell::App& app) {
    if (auto methods = app.state<Methods>()) methods->clear();
}

}  // namespace larkspire
