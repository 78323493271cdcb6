/*
 * Derives the engine's location from the resource folder and its environment from the user's data
 * folder. The two are independent: without a data folder the engine still gets its program path,
 * but no variables.
 */
#include "engine/engine_state.h"

#include "platform/paths.h"

namespace larkspire {

std::optional<fs::path> find_data_dir() {
    auto base = lk::data_home();
    if (!base) return std::nullopt;
    return *base / "Larkspire" / "a";
}

Engine Engine::make(const std::optional<fs::path>& resource_dir) {
    // An empty base makes the program the relative path "engine/larkspire-engine".
    const fs::path base = resource_dir.value_or(fs::path());
    Engine engine;
    engine.dir = base / "engine";
    engine.program = engine.dir / "larkspire-engine";
    if (auto data = find_data_dir()) {
        const fs::path& d = *data;
        // The offline settings make the model libraries use local files only, so models must
        // already lie under `m`.
        engine.env = {
            {"LARKSPIRE_RESEARCH", (d / "r").string()},
            {"LARKSPIRE_METHODS", (d / "v").string()},
            {"LARKSPIRE_MODELS", (d / "m").string()},
            {"LARKSPIRE_CACHE", (d / "c").string()},
            {"HF_HOME", (d / "m" / "hf").string()},
            {"HF_HUB_OFFLINE", "1"},
            {"TRANSFORMERS_OFFLINE", "1"},
            {"HF_HUB_DISABLE_TELEMETRY", "1"},
            {"TORCH_FORCE_WEIGHTS_ONLY_LOAD", "1"},
        };
    }
    return engine;
}

}  // namespace larkspire
