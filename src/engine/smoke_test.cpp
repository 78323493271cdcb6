/*
 * Runs the engine once in self-test mode and boils the outcome down to one JSON object with an
 * "ok" member. smoke_test picks the temporary folder, lets self_test_result start the child and
 * judge its output lines and exit code, then writes the object to disk. Failures on the way become
 * objects with an "error" text, so a result is written for them too.
 */
#include "engine/smoke_test.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "bridge/contract.h"
#include "bridge/engine_events.h"
#include "engine/child_runner.h"
#include "engine/engine_command.h"
#include "platform/exit_status.h"
#include "platform/fd_io.h"
#include "platform/paths.h"
#include "platform/system_error.h"
#include "platform/json.h"

namespace larkspire {

using lk::Json;

namespace {

Json failure(const std::string& error) { return Json{{"ok", false}, {"error", error}}; }

// Writes all of `text`, truncating what was there. A regular file left
// half-written is removed again.
bool write_file(const fs::path& path, const std::string& text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool ok = lk::write_all(fd, text.data(), text.size());
    struct stat st;
    // Asked of the open descriptor, so that a device or pipe given as the path is never unlinked
    // after a failed write.
    bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // Some file systems report a failed write only here, so a failing close counts as a failed
    // write.
    if (::close(fd) != 0) ok = false;
    if (!ok && regular) ::unlink(path.c_str());
    return ok;
}

}  // namespace

Json self_test_result(const Engine& engine, const fs::path& tmp) {
    std::error_code ec;
    fs::create_directories(tmp, ec);
    if (ec) return failure("could not create a temp folder: " + lk::os_error_text(ec));

    std::optional<Json> result_line;  // the last selftest or error line
    // A placeholder: either run_child's answer or the catch below replaces it.
    lk::Result<std::uint32_t> status = lk::err("");
    try {
        status = run_child("engine", engine_command(engine, "--self-test", tmp), [&](Json&& line) {
            if (event_is(line, bridge::event::selftest) || event_is(line, bridge::event::error))
                result_line = std::move(line);
        });
    } catch (const std::system_error& e) {  // no thread for standard error
        status = lk::err("could not start the engine: " + lk::os_error_text(e.code()));
    }
    if (!status) return failure(status.error());
    const std::string status_text = lk::exit_status_text(*status);
    if (!result_line) return Json{{"ok", false}, {"error", "no result from the engine"}, {"status", status_text}};
    if (event_is(*result_line, bridge::event::error))
        return Json{{"ok", false}, {"error", error_text_of(*result_line)}, {"status", status_text}};
    Json result = std::move(*result_line);
    // Both must agree: a line with "ok" true and an exit code of 3 is still a failure, and so is a
    // line whose "ok" cannot be read.
    bool passed = bridge::engine::Selftest::read_ok(result).value_or(false) && *status == 0;
    result["ok"] = passed;
    return result;
}

bool smoke_test(const Engine& engine, const fs::path& result_path) {
    const fs::path temp = lk::absolute_env_path("TMPDIR").value_or("/tmp");
    // The process id keeps runs that go on at the same time out of each other's folder.
    const fs::path tmp = temp / ("larkspire-smoke-" + std::to_string(::getpid()));
    Json result = self_test_result(engine, tmp);
    // The replace handler turns invalid UTF-8 into U+FFFD; the default one would throw.
    bool written = write_file(result_path, result.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n");
    std::error_code ignored;
    fs::remove_all(tmp, ignored);
    return written && result["ok"] == true;
}

}  // namespace larkspire
