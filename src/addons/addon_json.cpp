/*
 * Reads one JSON file of the add-on folder afresh in three steps, bytes, UTF-8 check and parse,
 * and puts the file's name into the error of each.
 */
#include "addons/addon_json.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/json_reader.h"
#include "platform/system_error.h"
#include "platform/unique_fd.h"
#include "platform/utf8.h"
#include "platform/json.h"

namespace larkspire {

namespace {

// The whole file, or the system's text for the failure.
lk::Result<std::string> read_whole_file(const std::filesystem::path& path) {
    const lk::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return lk::err(lk::last_os_error_text());
    std::string bytes;
    char buffer[16384];
    for (;;) {
        // A read may give fewer bytes than asked for, so only 0 means the end of the file. EINTR
        // matches none of the branches below, and the loop simply reads again.
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n > 0) bytes.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0) return bytes;
        else if (errno != EINTR) return lk::err(lk::last_os_error_text());
    }
}

}  // namespace

lk::Result<lk::Json> read_addon_json(const std::filesystem::path& addon_dir, const std::string& name) {
    auto bytes = read_whole_file(addon_dir / name);
    if (!bytes) return lk::err("could not read " + name + ": " + bytes.error());
    if (!lk::valid_utf8(*bytes)) return lk::err("could not read " + name + ": stream did not contain valid UTF-8");
    auto value = lk::read_json(*bytes);
    if (!value) return lk::err(name + ": " + value.error());
    return value;
}

}  // namespace larkspire
