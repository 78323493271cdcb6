#include "main/startup.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "addons/addon_commands.h"
#include "addons/addon_state.h"
#include "config/app_context.h"
#include "engine/job_runner.h"
#include "engine/jobs.h"
#include "engine/methods.h"
#include "engine/smoke_test.h"
#include "main/router.h"
#include "lk_page_files.h"
#include "platform/kill_on_close.h"
#include "platform/paths.h"
#include "shell/gtk/web_outbox.h"
#include "shell/gtk/webkit_shell.h"
#include "shell/window_services.h"

namespace larkspire {

namespace {

bool has_argument(int argc, char** argv, std::string_view wanted) {
    for (int i = 1; i < argc; ++i)
        if (wanted == argv[i]) return true;
    return false;
}

// Once the window exists, before the page can call anything. Only the one
// running instance gets here.
void setup(shell::App& app) {
    if (auto cache = app.app_cache_dir()) remove_stale_job_folders(*cache);
    app.states().manage(std::make_shared<Engine>(Engine::make(app.resource_dir())));
    app.states().manage(Addon::make(app.resource_dir()));
}

// A second start: the running window comes back.
void on_second_instance(shell::App& app) {
    if (auto* window = app.window_services()) window->present();
}

// The application exits: every child ends now; nothing waits for it.
void on_exit(shell::App& app) {
    if (auto jobs = app.state<Jobs>()) jobs->cancel_all();
    if (auto addon = app.state<Addon>()) cancel_installer(*addon);
    // Engines of probe and app_info runs too: no child outlives the program.
    lk::end_all_process_groups();
}

// The engine's self-test without a window: no application, no state objects.
int run_smoke(int argc, char** argv) {
    if (argc == 2) {
        std::fputs("usage: larkspire --smoke <result.json>\n", stderr);
        return 2;
    }
    const Engine engine = Engine::make(lk::executable_dir());
    return smoke_test(engine, argv[2]) ? 0 : 1;
}

}  // namespace

int program_entry(int argc, char** argv) {
    const ApplicationContext context = app_context(embedded_page_files());

    // Only the exact option, and only as the first argument.
    if (argc >= 2 && std::strcmp(argv[1], "--smoke") == 0) return run_smoke(argc, argv);

    auto outbox = std::make_shared<shell::gtk::WebOutbox>();
    auto app = std::make_shared<shell::App>(context.identity, context.permissions, outbox);
    app->states().manage(std::make_shared<Jobs>());
    app->states().manage(std::make_shared<Methods>());
    app->set_router(invoke_handler);

    shell::gtk::ShellConfig config;
    config.identifier = context.identity.identifier;
    config.scheme = std::string(page_scheme);
    config.window = context.window;
    config.policy = context.policy;
    config.page_files = context.page_files;
    config.icon_path = context.icon_path;
    config.automation = has_argument(argc, argv, "--automation");

    // The application cache folder is always displayable.
    if (auto cache = app->app_cache_dir()) app->asset_scope().allow_tree(*cache);

    shell::gtk::WebKitShell shell(std::move(config), *app, outbox, {setup, on_second_instance, on_exit});
    const auto outcome = shell.run(argv[0]);
    if (!outcome.fatal_error.empty()) {
        std::fprintf(stderr, "could not start Larkspire: %s\n", outcome.fatal_error.c_str());
        return 101;
    }
    if (outcome.restart) {
        std::fflush(nullptr);
        execv("/proc/self/exe", argv);
    }
    return outcome.exit_code;
}

}  // namespace larkspire
