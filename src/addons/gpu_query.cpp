#include "addons/gpu_query.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "addons/addon_commands.h"
#include "addons/gpu_list.h"
#include "platform/utf8.h"
#include "platform/process.h"

namespace larkspire {

namespace fs = std::filesystem;

namespace {

// The field lists in the order they are tried.
constexpr std::string_view field_lists[] = {
    "name,memory.total,driver_version,compute_cap",
    "name,memory.total,driver_version",
};

// Standard output of a run that exited with 0; none for any other end.
std::optional<std::string> run_query(const fs::path& tool, std::string_view fields) {
    const lk::Command command(tool, {"--query-gpu=" + std::string(fields), "--format=csv,noheader,nounits"});
    auto child = lk::spawn_hidden(command);
    if (!child) return std::nullopt;
    std::thread drain(lk::drain_stderr, std::move(child->err));

    std::string out;
    bool read_failed = false;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(child->out.get(), buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            read_failed = n < 0;  // a broken read counts as a failed run
            break;
        }
    }
    child->out.reset();
    auto status = child->group->wait();
    drain.join();
    if (read_failed || !status || *status != 0) return std::nullopt;
    return out;
}

}  // namespace

std::optional<fs::path> find_nvidia_smi() {
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    std::string_view dirs = path;
    for (;;) {
        const auto colon = dirs.find(':');
        const std::string_view dir = dirs.substr(0, colon);
        if (!dir.empty() && dir.front() == '/') {
            const fs::path candidate = fs::path(dir) / "nvidia-smi";
            struct stat st;
            if (::stat(candidate.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        dirs.remove_prefix(colon + 1);
    }
}

shell::Json query_gpus() {
    shell::Json info = {{"gpus", shell::Json::array()}, {"supported", true}};
    const auto tool = find_nvidia_smi();
    if (!tool) return info;
    for (std::string_view fields : field_lists) {
        auto out = run_query(*tool, fields);
        if (!out) continue;
        const std::size_t count = static_cast<std::size_t>(std::count(fields.begin(), fields.end(), ',')) + 1;
        info["gpus"] = parse_gpu_list(lk::lossy_utf8(*out), count);
        break;
    }
    return info;
}

void gpu_info(shell::Invocation inv) {
    inv.answer(inv.app->runtime().blocking<shell::Json>([] { return lk::Result<shell::Json>(query_gpus()); }));
}

}  // namespace larkspire
