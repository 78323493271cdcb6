#pragma once
// The last catch at every entry point the outside reaches (a page call on the
// event loop, a command's task, a signal handler of the window backend): an
// exception that escapes becomes a text for that call, never the program's end.

#include <string>

namespace shell {

// Inside a catch block: the message of the exception being handled, or
// "unknown exception".
std::string current_exception_text();

// The failure answer of a page call whose handler threw.
std::string unexpected_failure_text(const std::string& command, const std::string& what);

// Runs `body`; whatever escapes it is handed to `failed` as text.
template <class Body, class Failed>
void at_boundary(Body&& body, Failed&& failed) noexcept {
    try {
        body();
    } catch (...) {
        try {
            failed(current_exception_text());
        } catch (...) {
        }
    }
}

}  // namespace shell
