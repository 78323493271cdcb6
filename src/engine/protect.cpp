#include "engine/protect.h"

#include "bridge/contract.h"
#include "engine/job_runner.h"
#include "engine/jobs.h"
#include "engine/path_checks.h"
#include "shell/app.h"
#include "shell/args.h"
#include "platform/json.h"

namespace larkspire {

using lk::Json;

void protect(shell::Invocation inv) {
    auto job = shell::read_string(inv, bridge::arg::protect::job);
    if (!job) return inv.reject(job.error());
    auto input = shell::read_string(inv, bridge::arg::protect::input);
    if (!input) return inv.reject(input.error());
    auto settings = shell::read_object(inv, bridge::arg::protect::job_settings);
    if (!settings) return inv.reject(settings.error());
    auto out_dir_text = shell::read_string(inv, bridge::arg::protect::out_dir);
    if (!out_dir_text) return inv.reject(out_dir_text.error());
    auto channel = shell::read_channel(inv, bridge::arg::protect::on_event);
    if (!channel) return inv.reject(channel.error());

    if (!valid_job_id(*job)) return inv.reject("invalid job id");
    if (!is_absolute_existing_file(*input)) return inv.reject("input file not found");
    auto out_dir = absolute_path(*out_dir_text);
    if (!out_dir || !make_output_folder(*out_dir)) return inv.reject("output folder not found");
    auto cache_dir = inv.app->app_cache_dir();
    if (!cache_dir) return inv.reject(cache_dir.error());

    auto jobs = inv.app->state<Jobs>();
    if (!jobs) return inv.reject("the job table is not set up");
    auto control = std::make_shared<JobControl>();
    if (!jobs->insert(*job, control)) return inv.reject(job_already_running());

    const auto app = inv.app;
    auto result = app->runtime().blocking<Json>(
        [app, control, job = *job, input = *input, settings = *settings, out_dir = *out_dir,
         cache_dir = *cache_dir, channel = *channel] {
            return run_job(*app, *control, job, input, settings, out_dir, cache_dir, *channel);
        });
    jobs->remove(*job);
    inv.answer(result);
}

}  // namespace larkspire
