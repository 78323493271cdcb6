#include "shell/runtime.h"

#include <chrono>

namespace shell {

using namespace std::chrono_literals;

// Workers mostly wait on the blocking pool, so both pools grow with the load.
Runtime::Runtime() : workers_(256, 10s), blocking_(512, 10s) {}

void Runtime::spawn(std::function<void()> task) {
    auto shared = std::make_shared<std::function<void()>>(std::move(task));
    if (!workers_.post([shared] { (*shared)(); })) (*shared)();
}

std::string Runtime::panic_text(std::uint64_t task, const char* message) {
    std::string text = "task " + std::to_string(task) + " panicked";
    if (message) text += " with message " + Json(std::string(message)).dump(-1, ' ', false, Json::error_handler_t::replace);
    return text;
}

std::string Runtime::cancelled_text(std::uint64_t task) {
    return "task " + std::to_string(task) + " was cancelled";
}

}  // namespace shell
