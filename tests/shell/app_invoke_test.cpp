// The shell's door for page calls: shell commands under the permission set,
// everything else through the router.

#include "shell/app.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "bridge/contract.h"
#include "shell/file_drop.h"
#include "shell/shell_commands.h"
#include "shell/window_services.h"
#include "support/env_guard.h"
#include "support/recording.h"
#include "support/temp_dir.h"
#include "platform/json.h"

namespace fs = std::filesystem;
using lk::Json;

namespace {

// The permissions below take this as the app's own origin and Harness::call sends it by default,
// so a test passes another origin only to be refused.
constexpr const char* origin = "larkspire://localhost";

// A window system that records what the commands asked of it.
class ScriptedWindow : public shell::WindowServices {
public:
    // Handed to the dialog's callback as the user's picks; left empty, it plays a dialog closed
    // without a choice.
    std::vector<fs::path> dialog_answer;
    // One entry per request in the order they came, a verb and then its target, so a test can
    // compare the whole history at once.
    std::vector<std::string> opened;
    shell::OpenDialogOptions last_dialog;

    bool dialog_shown = false;

    // Answers before returning, so the command's reply and its effect on the asset scope can be
    // checked as soon as the call comes back.
    void open_dialog(const shell::OpenDialogOptions& options,
                     std::function<void(std::vector<fs::path>)> done) override {
        dialog_shown = true;
        last_dialog = options;
        done(dialog_answer);
    }
    std::optional<std::string> launch_failure;  // what the system says when nothing takes an address

    void open_uri(const std::string& uri, Launched done) override { launch("uri " + uri, done); }
    void open_path(const fs::path& p, Launched done) override { launch("path " + p.string(), done); }
    // Several paths make one entry joined by spaces: /a and /b are recorded as "reveal /a /b".
    void reveal(const std::vector<fs::path>& paths, Launched done) override {
        std::string what = "reveal";
        for (const auto& p : paths) what += " " + p.string();
        launch(what, done);
    }
    // The request is recorded before the answer is chosen, so a launch that fails still leaves its
    // entry in opened. A set launch_failure applies to each later launch until it is reset.
    void launch(const std::string& what, const Launched& done) {
        opened.push_back(what);
        done(launch_failure ? lk::Status(lk::err(*launch_failure)) : lk::success());
    }
    void restart() override { opened.push_back("restart"); }
    void present() override { opened.push_back("present"); }
    // Knows only the title; another query gets an error worded like an unknown command.
    lk::Result<Json> window_query(std::string_view op) override {
        if (op == "title") return Json("Larkspire");
        return lk::err("Command plugin:window|" + std::string(op) + " not found");
    }
};

// The usual grants, tied to the window "main" and the test origin. A plugin command absent from
// this list is refused before its arguments matter, so a test of a further shell command has to
// add it here or in every_command_allowed.
shell::Permissions permissions() {
    shell::Permissions p;
    p.own_origin = origin;
    // These commands carry no path scope, so reveal_item_in_dir accepts a path that open_path
    // would refuse.
    for (const char* c : {"plugin:path|resolve_directory", "plugin:path|join", "plugin:path|basename",
                          "plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:dialog|open",
                          "plugin:opener|open_url", "plugin:opener|reveal_item_in_dir", "plugin:window|title"})
        p.allowed.push_back({c, "main", std::nullopt});
    // Only open_path is limited to folders. Both are found through the environment, so a test that
    // opens paths has to point HOME at its own directory first.
    p.allowed.push_back({"plugin:opener|open_path", "main",
                         shell::PathScope{{shell::KnownFolder::documents, shell::KnownFolder::home}}});
    p.opener_links = {{"mailto:*", "tel:*", "http://*", "https://*"}};
    return p;
}

// Every command the shell runs, for the main window of its own origin.
shell::Permissions every_command_allowed() {
    // Adds the path and event commands that permissions() leaves out, so that a call with bad
    // arguments gets as far as the argument reader instead of stopping at the permission check.
    shell::Permissions p = permissions();
    for (const char* c : {"plugin:path|resolve", "plugin:path|normalize", "plugin:path|dirname", "plugin:path|extname",
                          "plugin:path|is_absolute", "plugin:event|emit_to"})
        p.allowed.push_back({c, "main", std::nullopt});
    return p;
}

// An application wired to recording doubles. Members are initialised in the order they are
// declared, so outbox must stay ahead of shared_app, which receives it, and shared_app ahead of
// app, which refers to the object it owns.
struct Harness {
    // Shared by the application and by the channels that call() makes, so messages from different
    // listeners land in one list in the order they were sent.
    std::shared_ptr<RecordingOutbox> outbox = std::make_shared<RecordingOutbox>();
    std::shared_ptr<shell::App> shared_app;
    shell::App& app;
    ScriptedWindow window;
    explicit Harness(shell::Permissions granted = permissions())
        : shared_app(std::make_shared<shell::App>(shell::AppIdentity{"app.larkspire.Test", "Larkspire", "0.1.0"},
                                                  std::move(granted), outbox)),
          app(*shared_app) {
        // The application gets a plain pointer to the member, so a test can change the window's
        // answers after construction and the next command sees them.
        app.set_window_services(&window);
    }

    // Plays the page's side of a call: it builds the invocation, opens the channels its arguments
    // name, and hands back the responder that collects the answer.
    std::shared_ptr<RecordingResponder> call(const std::string& command, Json args = Json::object(),
                                             const std::string& from = origin) {
        shell::Invocation inv;
        inv.command = command;
        inv.args = std::move(args);
        inv.origin = from;
        // Held here as well as in the invocation, because the invocation is moved away and the
        // caller still has to read the answer.
        auto responder = std::make_shared<RecordingResponder>();
        inv.responder = responder;
        // A value such as "__CHANNEL__:5" makes channel 5, writing to the shared outbox. Only
        // top-level arguments are looked at, so a marker nested inside an object opens no channel.
        // This must happen before invoke, which takes the invocation over.
        for (const auto& [key, value] : inv.args.items())
            if (auto id = shell::channel_id_of(value)) inv.channels[*id] = std::make_shared<shell::Channel>(*id, outbox);
        app.invoke(std::move(inv));
        return responder;
    }
};

}  // namespace

// No router is set, so names without the plugin: prefix end as "not found", while plugin names
// missing from the permissions are refused as not allowed, whether or not such a command exists.
TEST(AppInvoke, UnknownNamesAndRefusedShellCommands) {
    Harness h;
    struct Case { const char* command; const char* error; } cases[] = {
        {"nope", "Command nope not found"},
        {"App_info", "Command App_info not found"},
        {"plugin:window|set_title", "Command plugin:window|set_title not allowed by ACL"},
        {"plugin:fs|read_file", "Command plugin:fs|read_file not allowed by ACL"},
    };
    for (auto c : cases) {
        auto r = h.call(c.command);
        // These commands answer before call() returns, so no wait is needed. An answer that comes
        // from a spawned task has to be waited for instead.
        ASSERT_TRUE(r->answered()) << c.command;
        EXPECT_FALSE(r->ok());
        EXPECT_EQ(r->error(), c.error);
    }
    // an allowed shell command from a page of another origin
    auto foreign = h.call("plugin:path|join", Json{{"paths", {"/a", "b"}}}, "https://example.com");
    EXPECT_EQ(foreign->error(), "Command plugin:path|join not allowed by ACL");
}

TEST(AppInvoke, RouterSeesOnlyNonShellNames) {
    Harness h;
    std::vector<std::string> routed;
    // Returning false tells the application that the router does not know the name, and the
    // application then answers "not found" itself. A router that takes the call returns true.
    h.app.set_router([&](shell::Invocation& inv) {
        routed.push_back(inv.command);
        if (inv.command != "app_info") return false;
        inv.resolve(Json{{"version", "0.1.0"}});
        return true;
    });
    EXPECT_TRUE(h.call("app_info")->ok());
    EXPECT_EQ(h.call("other")->error(), "Command other not found");
    h.call("plugin:path|join", Json{{"paths", {"/a"}}});
    // join was served by the shell, so it must not show up here; "other" does, because the router
    // was asked before the call was refused.
    EXPECT_EQ(routed, (std::vector<std::string>{"app_info", "other"}));
}

// A task still running when the program lets go of its application (its exit)
// keeps the application it was called with.
TEST(AppInvoke, ATaskKeepsItsApplicationAfterTheProgramLetsGo) {
    // The responder and the promise are declared outside the inner block because the task uses
    // them after the harness is gone.
    auto responder = std::make_shared<RecordingResponder>();
    std::promise<void> go;
    std::weak_ptr<shell::App> gone;
    {
        Harness h;
        // share() gives a future that can be copied. The task's lambda copies ready out of this
        // one, which a plain std::future would not allow.
        h.app.set_router([&, ready = go.get_future().share()](shell::Invocation& inv) {
            // The task takes over the whole invocation, and its app pointer is what keeps the
            // application alive. The expression before the argument list is evaluated first, so
            // inv.app is read before inv is moved into the capture.
            inv.app->runtime().spawn([ready, inv = std::move(inv)] {
                ready.wait();
                inv.resolve(Json(inv.app->identity().identifier));
            });
            return true;
        });
        shell::Invocation inv;
        inv.command = "slow";
        inv.responder = responder;
        h.app.invoke(std::move(inv));
        // A weak pointer watches the application without keeping it alive, so after the block only
        // the task can still own it.
        gone = h.shared_app;
    }
    // Not a race: the task cannot finish until the promise is set on the next line.
    EXPECT_FALSE(gone.expired());  // the task holds it
    go.set_value();
    ASSERT_TRUE(responder->wait());
    EXPECT_EQ(responder->value(), "app.larkspire.Test");
    // The answer arrives while the task is still running, and its invocation is released only
    // afterwards. The loop therefore polls for up to 500 times 2 ms, about one second, instead of
    // expecting the release at once.
    for (int i = 0; i < 500 && !gone.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(gone.expired());  // and lets go of it when it ends
}

// Every shell command, called with arguments of the wrong kind: each is refused
// with the argument reader's text, and nothing reaches the window.
TEST(ShellCommands, WronglyTypedArgumentsAreRefused) {
    // With the ordinary permissions some rows would be refused by the permission check and never
    // reach the argument reader.
    Harness h(every_command_allowed());
    const Json not_a_string = 5;
    // key is the top-level argument the error names, even when the bad value sits deeper: a
    // "directory" of "yes" inside options is reported under options, with a reason describing
    // "yes". Where the second argument is the wrong one, the first is valid, so that reading gets
    // that far.
    struct Case {
        const char* command;
        Json args;
        const char* key;
        std::string reason;
    } cases[] = {
        {"plugin:path|resolve_directory", {{"directory", 5}}, "directory", "invalid type: integer `5`, expected a string"},
        {"plugin:path|resolve_directory", {{"directory", "home"}, {"path", false}}, "path", "invalid type: boolean `false`, expected a string"},
        {"plugin:path|resolve", {{"paths", "a"}}, "paths", "invalid type: string \"a\", expected a sequence"},
        {"plugin:path|resolve", {{"paths", {"a", 1}}}, "paths", "invalid type: integer `1`, expected a string"},
        {"plugin:path|normalize", {{"path", nullptr}}, "path", "invalid type: null, expected a string"},
        {"plugin:path|join", {{"paths", Json::object()}}, "paths", "invalid type: map, expected a sequence"},
        {"plugin:path|dirname", {{"path", Json::array()}}, "path", "invalid type: sequence, expected a string"},
        {"plugin:path|extname", {{"path", true}}, "path", "invalid type: boolean `true`, expected a string"},
        {"plugin:path|basename", {{"path", 1.5}}, "path", "invalid type: floating point `1.5`, expected a string"},
        {"plugin:path|basename", {{"path", "/a/b.png"}, {"ext", 5}}, "ext", "invalid type: integer `5`, expected a string"},
        {"plugin:path|is_absolute", {{"path", -1}}, "path", "invalid type: integer `-1`, expected a string"},
        {"plugin:event|listen", {{"event", 1}, {"handler", "__CHANNEL__:1"}}, "event", "invalid type: integer `1`, expected a string"},
        {"plugin:event|listen", {{"event", "a"}, {"handler", 5}}, "handler", "invalid type: integer `5`, expected a string"},
        {"plugin:event|listen", {{"event", "a"}, {"handler", "__CHANNEL__:x"}}, "handler", "invalid channel value \"__CHANNEL__:x\""},
        {"plugin:event|unlisten", {{"event", "a"}, {"eventId", "1"}}, "eventId", "invalid type: string \"1\", expected u32"},
        {"plugin:event|unlisten", {{"event", "a"}, {"eventId", -1}}, "eventId", "invalid type: integer `-1`, expected u32"},
        {"plugin:event|emit", {{"event", Json::array()}}, "event", "invalid type: sequence, expected a string"},
        {"plugin:event|emit_to", {{"event", Json::object()}}, "event", "invalid type: map, expected a string"},
        {"plugin:dialog|open", {{"options", "files"}}, "options", "invalid type: string \"files\", expected a map"},
        {"plugin:dialog|open", {{"options", {{"directory", "yes"}}}}, "options", "invalid type: string \"yes\", expected a boolean"},
        {"plugin:dialog|open", {{"options", {{"title", 5}}}}, "options", "invalid type: integer `5`, expected a string"},
        {"plugin:dialog|open", {{"options", {{"multiple", 1}}}}, "options", "invalid type: integer `1`, expected a boolean"},
        {"plugin:dialog|open", {{"options", {{"defaultPath", {"/a"}}}}}, "options", "invalid type: sequence, expected a string"},
        {"plugin:dialog|open", {{"options", {{"filters", "png"}}}}, "options", "invalid type: string \"png\", expected a sequence"},
        {"plugin:dialog|open", {{"options", {{"filters", {5}}}}}, "options", "invalid type: integer `5`, expected a map"},
        {"plugin:dialog|open", {{"options", {{"filters", {{{"name", 1}}}}}}}, "options", "invalid type: integer `1`, expected a string"},
        {"plugin:dialog|open", {{"options", {{"filters", {{{"extensions", "png"}}}}}}}, "options", "invalid type: string \"png\", expected a sequence"},
        {"plugin:dialog|open", {{"options", {{"filters", {{{"extensions", {nullptr}}}}}}}}, "options", "invalid type: null, expected a string"},
        {"plugin:opener|open_url", {{"url", not_a_string}}, "url", "invalid type: integer `5`, expected a string"},
        {"plugin:opener|open_path", {{"path", Json::object()}}, "path", "invalid type: map, expected a string"},
        {"plugin:opener|reveal_item_in_dir", {{"paths", "/a"}}, "paths", "invalid type: string \"/a\", expected a sequence"},
        {"plugin:opener|reveal_item_in_dir", {{"paths", {nullptr}}}, "paths", "invalid type: null, expected a string"},
    };
    for (const auto& c : cases) {
        auto r = h.call(c.command, c.args);
        // A command that let a bad argument through could leave the call unanswered, so the row is
        // printed to show which one it was.
        ASSERT_TRUE(r->answered()) << c.command << " " << c.args;
        // For the dirname row this builds: invalid args `path` for command `plugin:path|dirname`:
        // invalid type: sequence, expected a string.
        EXPECT_EQ(r->error(), std::string("invalid args `") + c.key + "` for command `" + c.command + "`: " + c.reason)
            << c.args;
    }
    // One harness serves all the rows, so these two checks at the end cover every call above.
    EXPECT_TRUE(h.window.opened.empty());
    EXPECT_FALSE(h.window.dialog_shown);
}

// A handler that throws answers its own call with the failure; the next call is
// served as usual.
TEST(AppInvoke, AnExceptionInAHandlerBecomesTheCallsFailure) {
    Harness h;
    // Throws without answering, so the text checked below has to come from the application, which
    // adds the command's name before the exception's own message.
    h.app.set_router([](shell::Invocation& inv) {
        if (inv.command != "throws") return false;
        throw std::runtime_error("out of luck");
    });
    EXPECT_EQ(h.call("throws")->error(), "the command throws failed unexpectedly: out of luck");
    EXPECT_EQ(h.call("plugin:path|join", Json{{"paths", {"/a", "b"}}})->value(), "/a/b");
}

TEST(ShellCommands, PathOperations) {
    TempDir tmp;
    EnvGuard env;
    // Set before the commands run, since folder names are worked out from the environment. Moving
    // XDG_CONFIG_HOME as well keeps the machine's own user folder settings from changing where
    // Documents is.
    env.set("HOME", tmp.path().string());
    env.set("XDG_CONFIG_HOME", (tmp / "config").string());
    Harness h;
    // The name is the singular "document", while the folder is "Documents". Nothing creates that
    // folder here, so an answer does not mean that the folder exists.
    auto docs = h.call("plugin:path|resolve_directory", Json{{"directory", "document"}});
    ASSERT_TRUE(docs->ok()) << docs->error();
    EXPECT_EQ(docs->value(), (tmp / "Documents").string());
    auto joined = h.call("plugin:path|join", Json{{"paths", {docs->value(), "Larkspire"}}});
    EXPECT_EQ(joined->value(), (tmp / "Documents" / "Larkspire").string());
    EXPECT_EQ(h.call("plugin:path|basename", Json{{"path", "/a/b/photo.png"}})->value(), "photo.png");
    EXPECT_EQ(h.call("plugin:path|resolve_directory", Json{{"directory", "nowhere"}})->error(),
              "could not find the folder `nowhere`");
    // A missing argument has its own wording, which names the command and the key twice, unlike an
    // argument of the wrong kind.
    EXPECT_EQ(h.call("plugin:path|join", Json::object())->error(),
              "invalid args `paths` for command `plugin:path|join`: command plugin:path|join missing required key paths");
}

TEST(ShellCommands, OpenerScopes) {
    TempDir tmp;
    // Symlinks in the temporary path are resolved first, so that the folders in the scope and the
    // paths under test are spelled the same way.
    const fs::path root = fs::canonical(tmp.path());
    fs::create_directories(root / "home/Documents");
    fs::create_directories(root / "other");
    EnvGuard env;
    env.set("HOME", (root / "home").string());
    env.set("XDG_CONFIG_HOME", (root / "config").string());
    Harness h;

    // Neither this file nor its Larkspire folder is created: the scope judges where a path lies,
    // not whether something is there.
    const std::string inside = (root / "home/Documents/Larkspire/a-protected.png").string();
    const std::string outside = (root / "other/a.png").string();
    // Begins with the home folder's text but leads to other/a.png, so a check that only compared
    // prefixes would let it through.
    const std::string sneaky = (root / "home/../other/a.png").string();
    EXPECT_TRUE(h.call("plugin:opener|open_path", Json{{"path", inside}})->ok());
    EXPECT_EQ(h.call("plugin:opener|open_path", Json{{"path", outside}})->error(), "Not allowed to open path " + outside);
    // The refusal repeats the path as the page wrote it, with the ".." still in it.
    EXPECT_EQ(h.call("plugin:opener|open_path", Json{{"path", sneaky}})->error(), "Not allowed to open path " + sneaky);
    // revealing has no scope
    EXPECT_TRUE(h.call("plugin:opener|reveal_item_in_dir", Json{{"paths", {outside}}})->ok());

    EXPECT_TRUE(h.call("plugin:opener|open_url", Json{{"url", "https://example.com/licence"}})->ok());
    EXPECT_EQ(h.call("plugin:opener|open_url", Json{{"url", "file:///etc/passwd"}})->error(),
              "Not allowed to open url file:///etc/passwd");
    // The three refused calls have left no entry, which shows that the scope is checked before the
    // window is asked.
    EXPECT_EQ(h.window.opened, (std::vector<std::string>{"path " + inside, "reveal " + outside,
                                                         "uri https://example.com/licence"}));

    // nothing could take the address: the system's text, not success
    h.window.launch_failure = "No application is registered as handling this file";
    // tel:* permits this address, so the call gets as far as the window, whose failure text must
    // come back unchanged.
    EXPECT_EQ(h.call("plugin:opener|open_url", Json{{"url", "tel:+1"}})->error(),
              "No application is registered as handling this file");
    EXPECT_EQ(h.call("plugin:opener|open_path", Json{{"path", inside}})->error(),
              "No application is registered as handling this file");
}

TEST(ShellCommands, DialogAnswersAndAdmitsPicksForDisplay) {
    TempDir tmp;
    const fs::path root = fs::canonical(tmp.path());
    fs::create_directories(root / "picked/sub");
    std::ofstream(root / "a.png") << "x";
    std::ofstream(root / "picked/sub/deep.png") << "x";
    Harness h;

    // One pick with "multiple" set still answers with a list, so the page does not have to handle
    // two shapes for the same options.
    h.window.dialog_answer = {root / "a.png"};
    auto files = h.call("plugin:dialog|open",
                        Json{{"options", {{"multiple", true}, {"filters", {{{"name", "Images"}, {"extensions", {"png"}}}}}}}});
    EXPECT_EQ(files->value(), Json::array({(root / "a.png").string()}));
    EXPECT_EQ(h.window.last_dialog.filters.at(0).name, "Images");
    // Nothing but the dialog has admitted this file: choosing it is what lets the page display it.
    EXPECT_TRUE(h.app.asset_scope().is_allowed(root / "a.png"));

    // Without "multiple" the answer is a bare string rather than a list of one.
    h.window.dialog_answer = {root / "picked"};
    auto folder = h.call("plugin:dialog|open", Json{{"options", {{"directory", true}, {"defaultPath", root.string()}}}});
    EXPECT_EQ(folder->value(), (root / "picked").string());
    EXPECT_EQ(h.window.last_dialog.default_path, root.string());
    // A picked folder is admitted with its subfolders: deep.png lies two levels below root, inside
    // sub. A dropped folder admits only its direct files.
    EXPECT_TRUE(h.app.asset_scope().is_allowed(root / "picked/sub/deep.png"));

    // No pick gives null even with "multiple" set, not an empty list.
    h.window.dialog_answer = {};
    EXPECT_TRUE(h.call("plugin:dialog|open", Json{{"options", {{"multiple", true}}}})->value().is_null());
}

TEST(ShellCommands, EventsReachListenersUntilTheyUnlisten) {
    Harness h;
    const std::string drop(bridge::page_event::drag_drop);
    // The marker makes call() open channel 5, and the listener's messages go out on it.
    auto listen = h.call("plugin:event|listen", Json{{"event", drop}, {"handler", "__CHANNEL__:5"}});
    ASSERT_TRUE(listen->ok()) << listen->error();
    // The listener's own number, distinct from the channel. Each message repeats it, and unlisten
    // needs it to find the listener.
    const auto id = listen->value().get<std::uint64_t>();
    h.app.events().emit(drop, Json{{"paths", {"/a.png"}}});
    // Nobody listens for this name, so the count below must stay at one.
    h.app.events().emit("something-else", Json(1));
    auto messages = h.outbox->messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].channel, 5u);
    EXPECT_EQ(messages[0].message["payload"]["paths"][0], "/a.png");
    EXPECT_EQ(messages[0].message["id"], id);

    EXPECT_TRUE(h.call("plugin:event|unlisten", Json{{"event", drop}, {"eventId", id}})->ok());
    h.app.events().emit(drop, Json::object());
    // Still the single message from before: the second emit came after unlisten and was not
    // delivered.
    EXPECT_EQ(h.outbox->messages().size(), 1u);
    // A space and an exclamation mark are not accepted in an event name.
    EXPECT_FALSE(h.call("plugin:event|listen", Json{{"event", "bad name!"}, {"handler", "__CHANNEL__:6"}})->ok());
}

TEST(ShellCommands, WindowQueriesGoToTheWindow) {
    Harness h;
    EXPECT_EQ(h.call("plugin:window|title")->value(), "Larkspire");
    // Taking the window away is allowed at run time, and the command must then answer with an
    // error rather than use the missing window.
    h.app.set_window_services(nullptr);
    EXPECT_EQ(h.call("plugin:window|title")->error(), "the window is not available");
}

// An absolute XDG_CACHE_HOME wins. When it is unset or relative, .cache under HOME is used, and
// when HOME is relative too there is no folder to give. A null expected marks the row that must
// fail.
TEST(AppPaths, CacheFolderIsNamedByTheIdentifier) {
    struct Case { const char* xdg; const char* home; const char* expected; } cases[] = {
        {"/xdg-cache", "/home/u", "/xdg-cache/app.larkspire.Test"},
        {nullptr, "/home/u", "/home/u/.cache/app.larkspire.Test"},
        {"relative", "/home/u", "/home/u/.cache/app.larkspire.Test"},
        {nullptr, "relative", nullptr},
    };
    for (const auto& c : cases) {
        EnvGuard env;
        // Unset explicitly, because the machine running the test may have a value of its own that
        // would hide the fallback to HOME.
        c.xdg ? env.set("XDG_CACHE_HOME", c.xdg) : env.unset("XDG_CACHE_HOME");
        env.set("HOME", c.home);
        Harness h;
        auto dir = h.app.app_cache_dir();
        if (c.expected) {
            ASSERT_TRUE(dir.ok()) << dir.error();
            EXPECT_EQ(dir->string(), c.expected);
        } else {
            EXPECT_FALSE(dir.ok());
        }
    }
}

// The listeners come first, then one report for each phase, then the checks on the asset scope and
// on the messages the page would receive.
TEST(FileDrop, DroppedFilesBecomeDisplayableAndEveryPhaseIsHeard) {
    TempDir tmp;
    const fs::path root = fs::canonical(tmp.path());
    fs::create_directories(root / "folder/sub");
    std::ofstream(root / "a.png") << "x";
    std::ofstream(root / "folder/b.wav") << "x";
    std::ofstream(root / "folder/sub/c.png") << "x";
    Harness h;
    // Each event gets the next channel, following the order of page_events: enter 10, over 11,
    // drop 12, leave 13. The channel of a message thus shows which listener heard it.
    std::uint64_t channel = 10;
    for (const auto& event : bridge::page_events)
        ASSERT_TRUE(h.call("plugin:event|listen", Json{{"event", event.name}, {"handler", "__CHANNEL__:" + std::to_string(channel++)}})
                        ->ok());

    const std::vector<fs::path> dropped = {root / "a.png", root / "folder"};
    // Not displayable before the drop, so the same check further down can only succeed because of
    // the reports.
    EXPECT_FALSE(h.app.asset_scope().is_allowed(root / "a.png"));
    // Each call uses its own coordinates where the payload matters, and over and leave pass no
    // paths. The scope is checked only after all four, so the test does not settle whether enter
    // or drop admits the files.
    shell::report_file_drop(h.app, shell::DropPhase::enter, dropped, 5, 6);
    shell::report_file_drop(h.app, shell::DropPhase::over, {}, 7, 8);
    shell::report_file_drop(h.app, shell::DropPhase::leave, {}, 7, 8);
    shell::report_file_drop(h.app, shell::DropPhase::drop, dropped, 9, 10);

    EXPECT_TRUE(h.app.asset_scope().is_allowed(root / "a.png"));
    EXPECT_TRUE(h.app.asset_scope().is_allowed(root / "folder/b.wav"));
    EXPECT_FALSE(h.app.asset_scope().is_allowed(root / "folder/sub/c.png"));  // not its subfolders

    auto messages = h.outbox->messages();
    // Four reports and four messages: each phase reaches its own listener and no other.
    ASSERT_EQ(messages.size(), 4u);
    // the page reads exactly this: the names, and the payloads with whole numbers
    const std::string paths = Json::array({(root / "a.png").string(), (root / "folder").string()}).dump();
    // Listed in the order of the reports, not of the channels, so leave on 13 comes before drop on
    // 12. Over and leave have no "paths" key at all, rather than an empty list.
    struct Expect { std::uint64_t channel; const char* event; std::string payload; } expected[] = {
        {10, "larkspire://drag-enter", R"({"paths":)" + paths + R"(,"position":{"x":5,"y":6}})"},
        {11, "larkspire://drag-over", R"({"position":{"x":7,"y":8}})"},
        {13, "larkspire://drag-leave", R"({"position":{"x":7,"y":8}})"},
        {12, "larkspire://drag-drop", R"({"paths":)" + paths + R"(,"position":{"x":9,"y":10}})"},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(messages[i].channel, expected[i].channel);
        EXPECT_EQ(messages[i].message["event"], expected[i].event);
        // Comparing the written text also fixes the order of the keys and the form of the numbers:
        // 5.0 in place of 5 would fail.
        EXPECT_EQ(messages[i].message["payload"].dump(), expected[i].payload);
    }
}
