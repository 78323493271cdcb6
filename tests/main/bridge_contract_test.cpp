// The backend keeps to the bridge contract (src/bridge/contract.json): every
// command of it is routed, and what the commands answer and stream, run with the
// real engine and the shipped add-on folder, has the contract's shapes.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "addons/addon_state.h"
#include "bridge/contract.h"
#include "config/page_permissions.h"
#include "engine/fake_engine.h"
#include "main/router.h"
#include "platform/json.h"
#include "shell/file_drop.h"
#include "shell/shell_commands.h"

namespace {

// Strips spaces and no other blanks. The result is a view into the caller's text and must not
// outlive it.
std::string_view trim(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

// Splits at `separator` where no bracket or quote is open.
std::vector<std::string_view> split_top(std::string_view text, char separator) {
    // Split at '|', "'a|b' | Record<string, number | null>" gives two parts, "'a|b'" and
    // "Record<string, number | null>": the first inner bar is quoted, the second stands at depth
    // 1. The parts are views into `text`.
    std::vector<std::string_view> parts;
    int depth = 0;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // The quote flips the state before the skip below, so everything from an opening quote up
        // to its closing one is passed over, brackets included.
        if (c == '\'') quoted = !quoted;
        if (quoted) continue;
        if (c == '<' || c == '[') ++depth;
        if (c == '>' || c == ']') --depth;
        if (c == separator && depth == 0) {
            parts.push_back(trim(text.substr(start, i - start)));
            start = i + 1;
        }
    }
    // The last part has no separator behind it. An empty text therefore gives one empty part, and
    // the result is never an empty list.
    parts.push_back(trim(text.substr(start)));
    return parts;
}

// Gives a pointer into the contract's own table, or null for a name it does not hold, which
// `fault` turns into a message.
const bridge::Record* record_named(std::string_view name) {
    for (const auto& record : bridge::records)
        if (record.name == name) return &record;
    return nullptr;
}

// Declared ahead because the two checks call each other: a record's field may have a record as its
// type.
std::optional<std::string> fault(const Json& value, std::string_view type);

// Stops at the first fault. Each level puts its key in front, so a fault deep inside reads as a
// path from the outermost field inwards. Members of the value that the contract does not list are
// not reported.
std::optional<std::string> fields_fault(const Json& value, const bridge::Field* fields, int count) {
    if (!value.is_object()) return "not an object: " + value.dump();
    for (int i = 0; i < count; ++i) {
        const auto& field = fields[i];
        const auto member = value.find(std::string(field.key));
        if (member == value.end()) {
            // Optional covers a missing member alone. One that is present, even as null, must
            // still fit the field's type.
            if (field.optional) continue;
            return "no `" + std::string(field.key) + "` in " + value.dump();
        }
        if (auto inner = fault(*member, field.type)) return "`" + std::string(field.key) + "`: " + *inner;
    }
    return std::nullopt;
}

// Why `value` is not of the contract's type expression `type`; none when it is.
std::optional<std::string> fault(const Json& value, std::string_view type) {
    type = trim(type);
    // Unions are taken apart first, so '|' binds more loosely than "[]": "string | number[]" is a
    // string or a list of numbers. A single part means there is no union at this level, and the
    // checks below go on with the whole type.
    const auto alternatives = split_top(type, '|');
    if (alternatives.size() > 1) {
        for (auto alternative : alternatives)
            if (!fault(value, alternative)) return std::nullopt;
        // The faults of the single alternatives are dropped; the message names the whole union
        // instead.
        return value.dump() + " is none of " + std::string(type);
    }
    const auto wrong = [&]() -> std::optional<std::string> { return value.dump() + " is no " + std::string(type); };
    if (type == "unknown") return std::nullopt;
    if (type == "string") return value.is_string() ? std::nullopt : wrong();
    if (type == "number") return value.is_number() ? std::nullopt : wrong();
    // The integer test comes before the range: 3.5 fails the first, and 4294967296, which is 2^32,
    // fails the second, as the largest value allowed is 2147483647.
    if (type == "i32")
        return value.is_number_integer() && value >= INT32_MIN && value <= INT32_MAX ? std::nullopt : wrong();
    if (type == "boolean") return value.is_boolean() ? std::nullopt : wrong();
    if (type == "null") return value.is_null() ? std::nullopt : wrong();
    // A quoted name stands for exactly that text: the first and last characters are cut off, so
    // 'image' is compared with the string image. The type must not be empty here, since front()
    // needs a character.
    if (type.front() == '\'') return value == Json(std::string(type.substr(1, type.size() - 2))) ? std::nullopt : wrong();
    if (type.ends_with("[]") && type.front() != '[') {
        if (!value.is_array()) return wrong();
        // Cutting the last two characters leaves the element's type, so "string[][]" checks each
        // element as "string[]". An empty list fits whatever the element type is.
        for (const auto& element : value)
            if (auto inner = fault(element, type.substr(0, type.size() - 2))) return inner;
        return std::nullopt;
    }
    if (type.starts_with("Record<string,")) {
        if (!value.is_object()) return wrong();
        // The prefix is 14 characters long, and the 15 taken from the length are that prefix and
        // the closing '>'. "Record<string, number | null>" leaves " number | null", whose leading
        // space the next call trims.
        const auto inner_type = type.substr(14, type.size() - 15);
        for (const auto& [key, element] : value.items())
            if (auto inner = fault(element, inner_type)) return key + ": " + *inner;
        return std::nullopt;
    }
    if (type.front() == '[') {
        const auto members = split_top(type.substr(1, type.size() - 2), ',');
        // The length has to match exactly: a RegionBox of three numbers is refused before an
        // element is looked at.
        if (!value.is_array() || value.size() != members.size()) return wrong();
        // A member may carry a label, as in "x: number", which is cut at the first colon. Without
        // a colon, find gives npos, and npos + 1 wraps to 0, so the whole member is taken as the
        // type.
        for (std::size_t i = 0; i < members.size(); ++i)
            if (auto inner = fault(value[i], members[i].substr(members[i].find(':') + 1))) return inner;
        return std::nullopt;
    }
    // Checks that the value names a channel, and leaves aside the type between the brackets. The
    // lines sent over a channel are checked by `event_fault`.
    if (type.starts_with("Channel<")) return shell::channel_id_of(value) ? std::nullopt : wrong();
    // Whatever is left must be a record's name. An unknown one is a fault in itself, so a misspelt
    // type does not pass unnoticed.
    const auto* record = record_named(type);
    if (!record) return "the contract names no type " + std::string(type);
    // A record may be defined as a tuple, written as a type expression; it is then checked as that
    // expression and not by fields.
    if (!record->tuple.empty()) return fault(value, record->tuple);
    return fields_fault(value, record->fields, record->field_count);
}

// A streamed line of a known kind has that kind's fields.
std::optional<std::string> event_fault(const Json& line, std::string_view union_name) {
    // The same kind may stand in several unions, so both names have to match. A line whose kind is
    // not listed for the union gives no fault.
    for (const auto& kind : bridge::event_kinds)
        if (kind.union_name == union_name && line.value("event", "") == kind.kind)
            return fields_fault(line, kind.fields, kind.field_count);
    return std::nullopt;
}

// For an unknown command the text returned is no type either, so handing it on to `fault` ends in
// a failure that shows this text.
std::string_view answer_of(std::string_view command) {
    for (const auto& c : bridge::commands)
        if (c.name == command) return c.answer;
    return "the contract has no such command";
}

// The router and the add-on state are set in the constructor, so they are in place before a test
// can invoke a command. The engine is copied over the program file the base class uses, which is
// why an existing file must be overwritten.
struct ContractBackend : Backend {
    ContractBackend() {
        app.set_router(larkspire::invoke_handler);
        app.states().manage(larkspire::Addon::make(fs::path(LARKSPIRE_BUILD_DIR)));
        // The real engine in the fake one's place.
        fs::copy_file(fs::path(LARKSPIRE_BUILD_DIR) / "engine" / "larkspire-engine", engine().program,
                      fs::copy_options::overwrite_existing);
    }
    // Waits for the answer, so a caller may read the value or the error at once. A missing answer
    // is recorded as a failure with the command's name, but does not stop the test.
    std::shared_ptr<RecordingResponder> invoke(std::string_view command, Json args = Json::object()) {
        auto responder = std::make_shared<RecordingResponder>();
        app.invoke(invocation(std::string(command), std::move(args), responder));
        EXPECT_TRUE(responder->wait()) << command;
        return responder;
    }
    // A real picture to probe and protect.
    fs::path picture() const {
        const fs::path to = out_dir().parent_path() / "in" / "dot.png";
        fs::copy_file(fs::path(LARKSPIRE_SOURCE_DIR) / "tests/fixtures/page_files/pictures/dot.png", to,
                      fs::copy_options::overwrite_existing);
        return to;
    }
};

}  // namespace

// The other tests rest on `fault` giving nothing, which proves little unless it can also refuse.
// The cases pair fitting values with near misses: a ProtectResult may have a null thumb but not
// lack it.
TEST(BridgeContract, TheTypeCheckerRefusesWhatDoesNotFit) {
    struct Case {
        Json value;
        const char* type;
        bool fits;
    } cases[] = {
        {Json{{"output", "/o.png"}, {"thumb", nullptr}}, "ProtectResult", true},
        {Json{{"output", "/o.png"}}, "ProtectResult", false},
        {Json{{"output", 1}, {"thumb", nullptr}}, "ProtectResult", false},
        {Json{{"type", "image"}}, "ProbeRecord", true},
        {Json{{"type", "picture"}}, "ProbeRecord", false},
        {Json::array({0.1, 0.2, 0.3, 0.4}), "RegionBox", true},
        {Json::array({0.1, 0.2, 0.3}), "RegionBox", false},
        {Json{{"a", 1}, {"b", nullptr}}, "Record<string, number | null>", true},
        {Json{{"a", "1"}}, "Record<string, number | null>", false},
        {Json("__CHANNEL__:4"), "Channel<JobEvent>", true},
        {Json(-3), "i32", true},
        {Json(3.5), "i32", false},
        {Json(4294967296), "i32", false},
        {Json("x"), "NoSuchRecord", false},
    };
    for (const auto& c : cases) EXPECT_EQ(!fault(c.value, c.type), c.fits) << c.value << " as " << c.type;
}

TEST(BridgeContract, EveryCommandIsRoutedAndNoOther) {
    ContractBackend b;
    for (const auto& command : bridge::commands) {
        // Without arguments each command refuses or answers; none is unknown.
        auto r = b.invoke(command.name);
        EXPECT_NE(r->error(), "Command " + std::string(command.name) + " not found");
    }
    // A name outside the contract must give exactly this text. That also proves the wording
    // compared in the loop above is the router's own; otherwise the loop would pass whatever the
    // router said.
    EXPECT_EQ(b.invoke("addon_list")->error(), "Command addon_list not found");
}

TEST(BridgeContract, AnswersAndStreamedLinesHaveTheContractsShapes) {
    ContractBackend b;
    const fs::path picture = b.picture();
    auto info = b.invoke(bridge::command::app_info);
    ASSERT_TRUE(info->ok()) << info->error();
    EXPECT_EQ(fault(info->value(), answer_of(bridge::command::app_info)), std::nullopt);

    auto probed = b.invoke(bridge::command::probe, {{bridge::arg::probe::paths, {picture.string()}}});
    ASSERT_TRUE(probed->ok()) << probed->error();
    EXPECT_EQ(fault(probed->value(), answer_of(bridge::command::probe)), std::nullopt);

    const Json settings = {{"methods", {"glaze"}}, {"format", "lossless"}, {"intensity", 0.05}, {"target", ""}};
    // The settings are held against the contract before they are sent, so the run starts from what
    // the page itself could send.
    ASSERT_EQ(fault(settings, "JobSettings"), std::nullopt);
    const auto channel = b.channel();
    auto protected_file = b.invoke(bridge::command::protect,
                                   {{bridge::arg::protect::job, test_job_id},
                                    {bridge::arg::protect::input, picture.string()},
                                    {bridge::arg::protect::out_dir, b.out_dir().string()},
                                    {bridge::arg::protect::job_settings, settings},
                                    {bridge::arg::protect::on_event, std::string(bridge::channel_marker) + std::to_string(channel)}});
    ASSERT_TRUE(protected_file->ok()) << protected_file->error();
    EXPECT_EQ(fault(protected_file->value(), answer_of(bridge::command::protect)), std::nullopt);
    // Read after the answer has come. The check for an empty list must stop the test, because
    // back() below needs a line.
    const auto lines = b.sent(channel);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().value("event", ""), bridge::event::done);
    for (const auto& line : lines) EXPECT_EQ(event_fault(line, "JobEvent"), std::nullopt);

    // A graphics card as nvidia-smi reports it.
    const fs::path tools = b.path("tools");
    fs::create_directories(tools);
    // The stream is a temporary and is closed at the end of this statement. The script has to be
    // closed before it is run, as Linux refuses to execute a file that is open for writing.
    std::ofstream(tools / "nvidia-smi") << "#!/bin/sh\necho 'NVIDIA A4000, 16376, 550.54, 8.6'\n";
    fs::permissions(tools / "nvidia-smi", fs::perms::owner_all);
    EnvGuard env;
    // The folder stands first, so this script is found ahead of an installed nvidia-smi. It prints
    // one line, hence the one card expected below.
    env.set("PATH", tools.string() + ":/usr/bin:/bin");
    auto gpus = b.invoke(bridge::command::gpu_info);
    ASSERT_TRUE(gpus->ok()) << gpus->error();
    EXPECT_EQ(gpus->value()["gpus"].size(), 1u);
    EXPECT_EQ(fault(gpus->value(), answer_of(bridge::command::gpu_info)), std::nullopt);

    // The shipped lock's entries are the catalogue's records.
    auto catalog = b.invoke(bridge::command::addon_catalog);
    ASSERT_TRUE(catalog->ok()) << catalog->error();
    // An empty list would fit its type without a single entry having been checked.
    EXPECT_FALSE(catalog->value()["methods"].empty());
    EXPECT_EQ(fault(catalog->value(), answer_of(bridge::command::addon_catalog)), std::nullopt);
}

// The shell's own commands: each one of the contract is granted to the page and
// run by the shell, answers with the contract's shape, and the shell runs no
// other command the page is granted (window queries aside: the window answers those).
TEST(BridgeContract, EveryShellCommandIsGrantedRunAndAnswersItsShape) {
    // The plain backend is enough: these commands are handed straight to `run_shell_command` and
    // do not pass through the router.
    Backend b;
    const std::string origin = "larkspire://localhost";
    const auto granted = larkspire::page_permissions(origin);
    const Json samples = {
        {bridge::shell_command::path_resolve_directory, {{"directory", "home"}, {"path", "x"}}},
        {bridge::shell_command::path_resolve, {{"paths", {"a", "b"}}}},
        {bridge::shell_command::path_normalize, {{"path", "/a/../b/"}}},
        {bridge::shell_command::path_join, {{"paths", {"/a", "b"}}}},
        {bridge::shell_command::path_dirname, {{"path", "/a/b"}}},
        {bridge::shell_command::path_extname, {{"path", "/a/b.png"}}},
        {bridge::shell_command::path_basename, {{"path", "/a/b.png"}, {"ext", "png"}}},
        {bridge::shell_command::path_is_absolute, {{"path", "a"}}},
        {bridge::shell_command::event_listen, {{"event", "a"}, {"target", {{"kind", "Any"}}}, {"handler", "__CHANNEL__:9"}}},
        {bridge::shell_command::event_unlisten, {{"event", "a"}, {"eventId", 1u}}},
        {bridge::shell_command::event_emit, {{"event", "a"}, {"payload", 1}}},
        {bridge::shell_command::event_emit_to, {{"event", "a"}}},
    };
    int shaped = 0;
    for (const auto& command : bridge::shell_commands) {
        const std::string name(command.name);
        // The permission check comes first and yields the scopes the command is then run with.
        auto scopes = shell::check_command(granted, name, "main", origin);
        ASSERT_TRUE(scopes.ok()) << scopes.error();
        auto responder = std::make_shared<RecordingResponder>();
        auto inv = b.invocation(name, samples.value(name, Json::object()), responder);
        // The sample for event_listen names channel 9 as its handler, so the invocation must hold
        // a channel under that number; the other commands get it as well.
        inv.channels[9] = std::make_shared<shell::Channel>(9, b.outbox);
        // True says that the shell knows the command. Whether it succeeded is told by the
        // responder, so a refusal still counts as run.
        EXPECT_TRUE(shell::run_shell_command(inv, *scopes)) << name;
        ASSERT_TRUE(responder->answered()) << name;
        if (!responder->ok()) continue;  // no window here, and the opener's commands lack arguments
        EXPECT_EQ(fault(responder->value(), command.answer), std::nullopt) << name;
        ++shaped;
    }
    // Refused commands are skipped above, so the count keeps the loop from passing with few shapes
    // checked: 12 samples and 3 commands without arguments. It has to change when a shell command
    // that answers here is added or removed.
    EXPECT_EQ(shaped, 15);  // the samples and the app queries

    // The other direction: a granted command that the contract does not list must be one the shell
    // declines to run.
    for (const auto& entry : granted.allowed) {
        bool listed = false;
        for (const auto& command : bridge::shell_commands) listed = listed || command.name == entry.command;
        if (listed || entry.command.starts_with("plugin:window|")) continue;
        auto inv = b.invocation(entry.command, Json::object(), std::make_shared<RecordingResponder>());
        EXPECT_FALSE(shell::run_shell_command(inv, shell::CommandScopes{})) << entry.command;
    }
}

// The events the shell sends the page: each drag phase under a name of the
// contract, with the payload the contract gives it.
TEST(BridgeContract, TheDragEventsHaveTheContractsNamesAndPayloads) {
    Backend b;
    // Each event gets a listener on a channel of its own, numbered from 20 upwards; the handler
    // text and the channel map must carry the same number.
    std::uint64_t channel = 20;
    for (const auto& event : bridge::page_events) {
        auto inv = b.invocation(std::string(bridge::shell_command::event_listen),
                                {{"event", event.name}, {"handler", "__CHANNEL__:" + std::to_string(channel)}},
                                std::make_shared<RecordingResponder>());
        inv.channels[channel] = std::make_shared<shell::Channel>(channel, b.outbox);
        ++channel;
        ASSERT_TRUE(shell::run_shell_command(inv, shell::CommandScopes{}));
    }
    for (auto phase : {shell::DropPhase::enter, shell::DropPhase::over, shell::DropPhase::drop, shell::DropPhase::leave})
        shell::report_file_drop(b.app, phase, {b.input}, 3, -4);
    const auto messages = b.outbox->messages();
    // Four phases, four messages: each event name has one listener, so a phase that went unheard
    // or was sent twice would change the count.
    ASSERT_EQ(messages.size(), 4u);
    for (const auto& message : messages) {
        const bridge::PageEvent* event = nullptr;
        // Taken by reference, so the address kept is that of the table's entry and stays valid
        // after the loop.
        for (const auto& e : bridge::page_events)
            if (message.message["event"] == e.name) event = &e;
        ASSERT_NE(event, nullptr) << message.message;
        EXPECT_EQ(fault(message.message["payload"], event->payload), std::nullopt) << event->name;
    }
}
