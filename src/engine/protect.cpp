/*
 * Takes one page request through to a finished engine job. The arguments, the input file and both
 * folders are checked before the job is registered, so those rejections leave nothing in Jobs to
 * undo. After that, run_job works on a blocking thread while this task waits for its result.
 */
#include "engine/protect.h"

#include "bridge/command_args.h"
#include "engine/job_runner.h"
#include "engine/jobs.h"
#include "engine/path_checks.h"
#include "shell/app.h"
#include "platform/json.h"

namespace larkspire {

using lk::Json;

void protect(shell::Invocation inv) {
    auto args = bridge::args::ProtectArgs::read(inv);
    if (!args) return inv.reject(args.error());
    auto& [job, input, settings, out_dir_text, channel] = *args;

    if (!valid_job_id(job)) return inv.reject("invalid job id");
    if (!is_absolute_existing_file(input)) return inv.reject("input file not found");
    auto out_dir = absolute_path(out_dir_text);
    if (!out_dir || !make_output_folder(*out_dir)) return inv.reject("output folder not found");
    auto cache_dir = inv.app->app_cache_dir();
    if (!cache_dir) return inv.reject(cache_dir.error());

    auto jobs = inv.app->state<Jobs>();
    if (!jobs) return inv.reject("the job table is not set up");
    // The table and the running closure share this one object, so both reach the same control.
    auto control = std::make_shared<JobControl>();
    // A refused insert returns without remove, because the entry under this id belongs to another
    // run.
    if (!jobs->insert(job, control)) return inv.reject(job_already_running());

    const auto app = inv.app;
    auto result = app->runtime().blocking<Json>(
        [app, control, job = job, input = input, settings = settings, out_dir = *out_dir,
         cache_dir = *cache_dir, channel = channel] {
            return run_job(*app, *control, job, input, settings, out_dir, cache_dir, *channel);
        });
    jobs->remove(job);
    inv.answer(result);
}

}  // namespace larkspire
