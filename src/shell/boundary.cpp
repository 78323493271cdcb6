/*
 * Turns a failure into readable text, with or without the name of the command.
 */
#include "shell/boundary.h"

#include <exception>

namespace shell {

std::string current_exception_text() {
    try {
        // Rethrows the exception in flight to learn its type; outside a catch block this would
        // call std::terminate.
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

std::string unexpected_failure_text(const std::string& command, const std::string& what) {
    return "the command " + command + " failed unexpectedly: " + what;
}

}  // namespace shell
