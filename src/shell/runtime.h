#pragma once
// The asynchronous runtime: command tasks run on worker threads and hand their
// slow steps (child processes, file copies) to the blocking pool.

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <optional>
#include <string>

#include "platform/result.h"
#include "shell/json.h"
#include "platform/task_queue.h"

namespace shell {

class Runtime {
public:
    Runtime();

    // Starts a task and lets go of it at once. A task that cannot be started is
    // run on the caller's thread instead, so no invocation goes unanswered. When
    // the task ends abnormally, `on_panic` gets the task's failure text.
    void spawn(std::function<void()> task, std::function<void(const std::string&)> on_panic = {});

    // Runs `body` on the blocking pool and waits for it. When the body ends
    // abnormally (throws) or cannot be run, the answer is the task's failure text:
    // "task N panicked with message \"...\"", "task N panicked", "task N was cancelled".
    template <class T>
    lk::Result<T> blocking(std::function<lk::Result<T>()> body) {
        const std::uint64_t number = ++task_numbers_;
        auto promise = std::make_shared<std::promise<lk::Result<T>>>();
        auto future = promise->get_future();
        bool posted = blocking_.post([promise, number, body = std::move(body)] {
            std::optional<lk::Result<T>> result;
            auto ran = run_caught(number, [&] { result.emplace(body()); });
            if (!ran) result.emplace(lk::err(ran.error()));
            promise->set_value(std::move(*result));
        });
        if (!posted) return lk::err(cancelled_text(number));
        return future.get();
    }

    static std::string panic_text(std::uint64_t task, const char* message);
    // Runs `body`; fails with the failure text of task `number` when it throws.
    static lk::Status run_caught(std::uint64_t number, const std::function<void()>& body);
    static std::string cancelled_text(std::uint64_t task);

private:
    lk::TaskQueue workers_;
    lk::TaskQueue blocking_;
    std::atomic<std::uint64_t> task_numbers_{0};
};

}  // namespace shell
