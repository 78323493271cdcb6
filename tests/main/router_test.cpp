// The command router through the shell's door: names, where each runs, refusals
// and the argument reader's texts.

#include "main/router.h"

#include <gtest/gtest.h>

#include "addons/addon_state.h"
#include "engine/fake_engine.h"
#include "platform/json.h"

namespace {

// Puts the real router behind the fixture's app, so each test sends a command by name with JSON
// arguments and reads the reply from a recording responder.
struct RoutedBackend : Backend {
    RoutedBackend() {
        app.set_router(larkspire::invoke_handler);
        // the add-on folder the program ships
        app.states().manage(larkspire::Addon::make(fs::path(LARKSPIRE_BUILD_DIR)));
    }

    // Returns without waiting. The responder is shared because a task may answer after this call
    // has ended. Tests call wait() where the answer may come later, and answered() where it must
    // already be there.
    std::shared_ptr<RecordingResponder> invoke(const std::string& command, Json args = Json::object()) {
        auto responder = std::make_shared<RecordingResponder>();
        app.invoke(invocation(command, std::move(args), responder));
        return responder;
    }
};

}  // namespace

TEST(Router, NamesMatchExactly) {
    RoutedBackend b;
    // Near misses of real names: other case, a stray space before or after, a letter short or
    // over. None may be trimmed or matched by prefix, and the refusal quotes the name unchanged,
    // so "app_info " leaves two spaces before "not found".
    for (const char* name : {"App_info", "app_info ", " probe", "prob", "protects", "CANCEL", "addon", ""}) {
        auto r = b.invoke(name);
        ASSERT_TRUE(r->wait()) << name;
        EXPECT_EQ(r->error(), std::string("Command ") + name + " not found");
    }
}

TEST(Router, CancelRunsAtOnceWithItsArgumentTexts) {
    RoutedBackend b;
    // The first two refusals come from the argument reader and carry its prefix. The third id is a
    // string in the 8-4-4-4-12 layout but with capital letters, so it passes the reader and the
    // command itself refuses it with a bare text.
    struct Case { Json args; bool ok; std::string error; } cases[] = {
        {Json::object(), false, "invalid args `job` for command `cancel`: command cancel missing required key job"},
        {Json{{"job", 7}}, false, "invalid args `job` for command `cancel`: invalid type: integer `7`, expected a string"},
        {Json{{"job", "0B1C2D3E-4F50-4172-8394-A5B6C7D8E9F0"}}, false, "invalid job id"},
        {Json{{"job", test_job_id}}, true, ""},  // well formed, not running
    };
    for (const auto& c : cases) {
        auto r = b.invoke("cancel", c.args);
        // answered before the router returned: no task was involved
        ASSERT_TRUE(r->answered()) << c.args.dump();
        EXPECT_EQ(r->ok(), c.ok);
        if (c.ok) {
            // Cancelling a job that is not running counts as success, with null as its value.
            EXPECT_TRUE(r->value().is_null());
        } else {
            EXPECT_EQ(r->error(), c.error);
        }
    }
}

TEST(Router, TasksAnswerLaterAndIgnoreExtraArguments) {
    RoutedBackend b;
    // The script gives only the methods, so the version checked below has to come from somewhere
    // other than the engine's output.
    b.set_engine(R"(echo '{"event":"info","methods":["glaze"]}')");
    // Both calls are started before either is awaited, so two requests for the same command may
    // overlap and each must still get its own answer.
    auto first = b.invoke("app_info", Json{{"unexpected", true}});
    auto second = b.invoke("app_info");
    ASSERT_TRUE(first->wait());
    ASSERT_TRUE(second->wait());
    EXPECT_EQ(first->value()["methods"], Json::array({"glaze"}));
    EXPECT_EQ(second->value()["version"], "0.1.0");

    auto probe = b.invoke("probe", Json{{"paths", "not-a-list"}});
    ASSERT_TRUE(probe->wait());
    EXPECT_EQ(probe->error(),
              "invalid args `paths` for command `probe`: invalid type: string \"not-a-list\", expected a sequence");
    // Only the job is given, so several keys are missing. The refusal names `input`, the next one
    // read after `job`, and not a list of them all.
    auto protect = b.invoke("protect", Json{{"job", test_job_id}});
    ASSERT_TRUE(protect->wait());
    EXPECT_EQ(protect->error(),
              "invalid args `input` for command `protect`: command protect missing required key input");
}

// Every command that takes arguments, called with one of the wrong kind: the
// reader's refusal names it, and nothing of the command runs.
TEST(Router, WronglyTypedArgumentsAreRefused) {
    RoutedBackend b;
    // Well-formed values, so that in the rows below the argument under test is the one refused.
    const std::string input = b.input.string(), out = b.out_dir().string(), channel = "__CHANNEL__:1";
    const Json settings = Json::object();
    // The `protect` rows add one good argument at a time before the bad one. This pins the reading
    // order job, input, jobSettings, outDir, onEvent: with `job` wrong and the rest absent, `job`
    // is still the one reported.
    struct Case {
        const char* command;
        // In these literals `{out}` is an array of one string, while `{{"id", "mist"}}` is an
        // object, because its element is a pair that starts with a string.
        Json args;
        const char* key;
        std::string reason;
    } cases[] = {
        {"probe", {{"paths", {input, 5}}}, "paths", "invalid type: integer `5`, expected a string"},
        {"probe", {{"paths", nullptr}}, "paths", "invalid type: null, expected a sequence"},
        {"cancel", {{"job", Json::array()}}, "job", "invalid type: sequence, expected a string"},
        {"protect", {{"job", 1}}, "job", "invalid type: integer `1`, expected a string"},
        {"protect", {{"job", test_job_id}, {"input", true}}, "input", "invalid type: boolean `true`, expected a string"},
        {"protect", {{"job", test_job_id}, {"input", input}, {"jobSettings", "fast"}}, "jobSettings",
         "invalid type: string \"fast\", expected a map"},
        {"protect", {{"job", test_job_id}, {"input", input}, {"jobSettings", settings}, {"outDir", {out}}}, "outDir",
         "invalid type: sequence, expected a string"},
        {"protect", {{"job", test_job_id}, {"input", input}, {"jobSettings", settings}, {"outDir", out}, {"onEvent", 3}},
         "onEvent", "invalid type: integer `3`, expected a string"},
        {"protect", {{"job", test_job_id}, {"input", input}, {"jobSettings", settings}, {"outDir", out},
                     {"onEvent", "__CHANNEL__:-1"}}, "onEvent", "invalid channel value \"__CHANNEL__:-1\""},
        {"addon_install", {{"method", 1.0}, {"onEvent", channel}}, "method", "invalid type: floating point `1.0`, expected a string"},
        {"addon_install", {{"method", "mist"}, {"onEvent", Json::object()}}, "onEvent", "invalid type: map, expected a string"},
        {"addon_remove", {{"method", {{"id", "mist"}}}}, "method", "invalid type: map, expected a string"},
    };
    for (const auto& c : cases) {
        auto r = b.invoke(c.command, c.args);
        ASSERT_TRUE(r->wait()) << c.command;
        // A bad list element is reported under the key of its list: `[input, 5]` gives "invalid
        // args `paths` for command `probe`: invalid type: integer `5`, expected a string".
        EXPECT_EQ(r->error(), std::string("invalid args `") + c.key + "` for command `" + c.command + "`: " + c.reason)
            << c.args;
    }
    // Some rows pass a good `outDir` and fail only at `onEvent`, so this also shows that all
    // arguments are read before the output folder is made or a job is counted.
    EXPECT_FALSE(fs::exists(b.out_dir()));
    EXPECT_EQ(b.jobs->count(), 0u);
}

TEST(Router, AddOnCommands) {
    RoutedBackend b;
    auto catalog = b.invoke("addon_catalog", Json{{"ignored", 1}});
    ASSERT_TRUE(catalog->answered());  // at once, on the calling thread
    ASSERT_TRUE(catalog->ok()) << catalog->error();
    EXPECT_EQ(catalog->value()["published"], false);
    EXPECT_EQ(catalog->value()["installing"], false);

    auto gpus = b.invoke("gpu_info", Json{{"unexpected", "x"}});
    ASSERT_TRUE(gpus->wait());
    EXPECT_EQ(gpus->value()["supported"], true);
    // The entries depend on the machine, so only the kind of value is checked.
    EXPECT_TRUE(gpus->value()["gpus"].is_array());

    // Both arguments are of the right type, so the reader lets them through. The refusal comes
    // from the command, which is why it lacks the `invalid args` prefix.
    auto install = b.invoke("addon_install", Json{{"method", "Mist"}, {"onEvent", "__CHANNEL__:1"}});
    ASSERT_TRUE(install->wait());
    EXPECT_EQ(install->error(), "unknown method");
    auto remove = b.invoke("addon_remove", Json::object());
    ASSERT_TRUE(remove->wait());
    EXPECT_EQ(remove->error(),
              "invalid args `method` for command `addon_remove`: command addon_remove missing required key method");
}
