/*
 * Searches PATH for the tool, runs it with one field list after the other until a run succeeds,
 * and hands that output to parse_gpu_list with the number of fields asked for. A missing tool and
 * two failed runs end alike: an empty "gpus" list with "supported" still true, and no error.
 * gpu_info moves the whole query to the blocking pool, since it waits for a child process.
 */
#include "addons/gpu_query.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "addons/addon_commands.h"
#include "addons/gpu_list.h"
#include "platform/utf8.h"
#include "platform/process.h"
#include "platform/json.h"

namespace larkspire {

namespace fs = std::filesystem;

namespace {

// The field lists in the order they are tried.
constexpr std::string_view field_lists[] = {
    "name,memory.total,driver_version,compute_cap",
    "name,memory.total,driver_version",
};

// Standard output of a run that exited with 0; none for any other end (a
// broken read counts as a failed run).
std::optional<std::string> run_query(const fs::path& tool, std::string_view fields) {
    auto run = lk::run_capture(
        lk::Command(tool, {"--query-gpu=" + std::string(fields), "--format=csv,noheader,nounits"}));
    if (!run || run->status != 0) return std::nullopt;
    return std::move(run->out);
}

}  // namespace

std::optional<fs::path> find_nvidia_smi() {
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    std::string_view dirs = path;
    for (;;) {
        // Without a further colon `find` gives npos, so `substr` takes the rest and the last entry
        // is still searched before the loop ends.
        const auto colon = dirs.find(':');
        const std::string_view dir = dirs.substr(0, colon);
        // An empty entry would stand for the current folder, so it is skipped like a relative one.
        if (!dir.empty() && dir.front() == '/') {
            const fs::path candidate = fs::path(dir) / "nvidia-smi";
            struct stat st;
            if (::stat(candidate.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        dirs.remove_prefix(colon + 1);
    }
}

lk::Json query_gpus() {
    lk::Json info = {{"gpus", lk::Json::array()}, {"supported", true}};
    const auto tool = find_nvidia_smi();
    if (!tool) return info;
    for (std::string_view fields : field_lists) {
        auto out = run_query(*tool, fields);
        if (!out) continue;
        // Three commas make four fields; the count must belong to the list that ran, not to the
        // first one tried.
        const std::size_t count = static_cast<std::size_t>(std::count(fields.begin(), fields.end(), ',')) + 1;
        info["gpus"] = parse_gpu_list(lk::lossy_utf8(*out), count);
        break;
    }
    return info;
}

void gpu_info(shell::Invocation inv) {
    inv.answer(inv.app->runtime().blocking<lk::Json>([] { return lk::Result<lk::Json>(query_gpus()); }));
}

}  // namespace larkspire
