/*
 * Takes one job from a claimed folder to a saved output. The engine works inside the job's `out`
 * and `tmp`, its event lines are forwarded as they arrive, and the outcome is judged only once it
 * has ended. JobControl is shared with cancel(), through an atomic flag and a child slot under a
 * lock. Returning removes the job folder, so the output and the thumbnail must have been taken out
 * of it by then.
 */
#include "engine/job_runner.h"

#include <unistd.h>

#include <optional>
#include <system_error>

#include "bridge/contract.h"
#include "bridge/engine_events.h"
#include "engine/child_runner.h"
#include "engine/engine_command.h"
#include "engine/engine_state.h"
#include "engine/save_output.h"
#include "platform/exit_status.h"
#include "platform/system_error.h"
#include "platform/json.h"

namespace larkspire {

using lk::Json;

namespace {

// Empties the job's child slot when the engine run is over, however it ended.
struct ChildSlot {
    JobControl& control;
    ~ChildSlot() {
        // Declared before the lock because locals are destroyed in reverse order: the mutex is
        // released first, then this reference.
        std::shared_ptr<lk::KillOnClose> last;  // let go of it outside the lock
        std::lock_guard lock(control.child_lock);
        last = std::move(control.child);
    }
};

// "/a/photo.png" yields "photo", which then passes through stem_text; a path without a file name,
// such as "/", takes the default stem.
std::string input_stem(const std::string& input) {
    fs::path stem = fs::path(input).stem();
    return stem.empty() ? default_stem() : stem_text(stem.native());
}

}  // namespace

void remove_stale_job_folders(const fs::path& cache_dir) {
    auto jobs = lk::open_own_folder(cache_dir, "jobs", false);
    if (!jobs) return;
    lk::remove_unclaimed_folders(*jobs, valid_job_id);
    ::rmdir(jobs->path.c_str());  // only when nothing is left in it
}

lk::Result<Json> run_job(shell::App& app, JobControl& control, const std::string& job,
                         const std::string& input, const Json& settings, const fs::path& out_dir,
                         const fs::path& cache_dir, shell::Channel& channel) {
    auto engine = app.state<Engine>();
    if (!engine) return lk::err("the engine is not set up");

    auto jobs = lk::open_own_folder(cache_dir, "jobs", true);
    if (!jobs) return lk::err("could not create the job folder: " + jobs.error());
    // Claiming comes before emptying: when the claim fails, the job returns with the folder's
    // contents untouched.
    auto claim = lk::claim_folder(*jobs, job);
    if (!claim) return lk::err("could not create the job folder: " + claim.error());
    // From here on, leaving the function by any return or exception removes the folder.
    JobFolder folder(std::move(*claim));
    // What an earlier run of this id left behind goes; the claim stays.
    folder.remove_contents();
    std::error_code ec;
    const fs::path out = folder.path() / "out";
    const fs::path tmp = folder.path() / "tmp";
    for (const fs::path& dir : {out, tmp}) {
        fs::create_directories(dir, ec);
        if (ec) return lk::err("could not create the job folder: " + lk::os_error_text(ec));
    }

    // The `replace` handler turns invalid UTF-8 in the settings into replacement characters, where
    // the default one would throw.
    std::vector<std::string> args = {
        "--settings", settings.dump(-1, ' ', false, Json::error_handler_t::replace),
        "--input",    input,
        "--out",      out.string(),
    };
    const lk::Command command = engine_command_args(*engine, std::move(args), tmp);

    std::optional<Json> done;           // the last done event
    std::optional<std::string> error;   // the first error event's text
    auto started = [&](const std::shared_ptr<lk::KillOnClose>& group) {
        {
            std::lock_guard lock(control.child_lock);
            control.child = group;
        }
        // Only now: a cancel that came earlier found no engine to end.
        if (control.cancelled.load()) group->end();
    };
    auto handle = [&](Json&& line) {
        // The line is copied, not moved, because it is still sent below. A later done line
        // overwrites an earlier one.
        if (event_is(line, bridge::event::done)) done = line;
        else if (event_is(line, bridge::event::error) && !error) error = error_text_of(line);
        channel.send(line);
    };
    lk::Result<std::uint32_t> status = lk::err("");
    {
        // The slot is emptied at the end of this block, also when run_child throws. A cancel that
        // comes later finds no group to end and only sets the flag.
        ChildSlot slot{control};
        status = run_child("engine", command, handle, started);
    }

    if (!status) return lk::err(status.error());
    // Cancellation is tested before the engine's own outcome, since an engine ended by a cancel
    // would otherwise be reported as having stopped unexpectedly.
    if (control.cancelled.load()) return lk::err("cancelled");
    if (error) return lk::err(*error);
    // Success needs both signs: a done line with exit status 1 fails, and so does status 0 without
    // a done line.
    if (!done || *status != 0)
        return lk::err("the engine stopped unexpectedly (" + lk::exit_status_text(*status) + ")");

    // A done line without an output name gives an empty name here. The name is checked before it
    // is joined to `out`.
    const std::string name = bridge::engine::Done::read_output(*done).value_or("");
    auto ext = output_extension(name);
    if (!ext) return lk::err("the engine returned an invalid output name");
    auto saved = save_output(out / name, out_dir, input_stem(input), *ext);
    if (!saved) return lk::err(save_error(saved.error()));
    allow_asset(app, *saved);
    // This must happen while `folder` still exists. A missing thumbnail does not fail the job;
    // `thumb` is then null.
    auto thumb = place_thumbnail(app, out, cache_dir, job);
    return Json{{"output", saved->string()}, {"thumb", thumb ? Json(thumb->string()) : Json(nullptr)}};
}

}  // namespace larkspire
