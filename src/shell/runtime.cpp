/*
 * Gives each task a number and turns whatever it throws into a text carrying that number, so an
 * exception does not escape into the worker thread.
 */
#include "shell/runtime.h"

#include <chrono>
#include "platform/json.h"

namespace shell {

using namespace std::chrono_literals;

// Workers mostly wait on the blocking pool, so both pools grow with the load.
Runtime::Runtime() : workers_(256, 10s), blocking_(512, 10s) {}

void Runtime::spawn(std::function<void()> task, std::function<void(const std::string&)> on_panic) {
    const std::uint64_t number = ++task_numbers_;
    // The task is shared because a failed `post` may already have used up the function it was
    // given; the fallback still has its own hold on it.
    auto run = std::make_shared<std::function<void()>>(
        [number, task = std::move(task), on_panic = std::move(on_panic)] {
            auto ran = run_caught(number, task);
            // `on_panic` may throw as well; that second failure is dropped.
            if (!ran && on_panic) (void)run_caught(number, [&] { on_panic(ran.error()); });
        });
    if (!workers_.post([run] { (*run)(); })) (*run)();
}

lk::Status Runtime::run_caught(std::uint64_t number, const std::function<void()>& body) {
    try {
        body();
        return lk::success();
    } catch (const std::exception& e) {
        return lk::err(panic_text(number, e.what()));
    } catch (...) {
        return lk::err(panic_text(number, nullptr));
    }
}

std::string Runtime::panic_text(std::uint64_t task, const char* message) {
    std::string text = "task " + std::to_string(task) + " panicked";
    // Dumping as JSON quotes and escapes the message. With `replace`, invalid UTF-8 does not make
    // `dump` throw.
    if (message) text += " with message " + Json(std::string(message)).dump(-1, ' ', false, Json::error_handler_t::replace);
    return text;
}

std::string Runtime::cancelled_text(std::uint64_t task) {
    return "task " + std::to_string(task) + " was cancelled";
}

}  // namespace shell
