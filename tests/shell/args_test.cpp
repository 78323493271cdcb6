/*
 * Reads typed arguments out of an Invocation and checks the exact error text when a key is missing
 * or a value is of the wrong kind. Channel arguments take two steps: the marker string gives an
 * id, which is then looked up among the invocation's channels. The last test sends through a
 * Channel into a recording outbox and checks how messages are numbered.
 */
#include "shell/args.h"

#include <gtest/gtest.h>

#include "support/recording.h"
#include "platform/json.h"

using shell::Invocation;
using lk::Json;

// Leaves the channels empty, so a test that reads one has to add it under the marker's id.
static Invocation call(const std::string& command, Json args) {
    Invocation inv;
    inv.command = command;
    inv.args = std::move(args);
    return inv;
}

TEST(ArgumentReader, MissingKeyNamesKeyAndCommandTwice) {
    auto r = shell::read_string(call("cancel", Json::object()), "job");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "invalid args `job` for command `cancel`: command cancel missing required key job");
}

TEST(ArgumentReader, WrongKindIsDescribed) {
    // One row for each kind of value other than a string. Scalars are quoted in the reason; null,
    // lists and objects are only named.
    struct Case { Json value; const char* reason; } cases[] = {
        {5, "invalid type: integer `5`, expected a string"},
        {-2, "invalid type: integer `-2`, expected a string"},
        {1.5, "invalid type: floating point `1.5`, expected a string"},
        {true, "invalid type: boolean `true`, expected a string"},
        {nullptr, "invalid type: null, expected a string"},
        {Json::array(), "invalid type: sequence, expected a string"},
        {Json::object(), "invalid type: map, expected a string"},
    };
    for (const auto& c : cases) {
        auto r = shell::read_string(call("cancel", Json{{"job", c.value}}), "job");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), std::string("invalid args `job` for command `cancel`: ") + c.reason);
    }
}

TEST(ArgumentReader, ListsObjectsAndExtraKeys) {
    // The reader ignores "extra", so an argument the command does not know is no error.
    auto inv = call("probe", Json{{"paths", {"/a", "/b"}}, {"extra", 1}});
    auto paths = shell::read_string_list(inv, "paths");
    ASSERT_TRUE(paths.ok());
    EXPECT_EQ(*paths, (std::vector<std::string>{"/a", "/b"}));

    auto bad = shell::read_string_list(call("probe", Json{{"paths", {"/a", 3}}}), "paths");
    // The reason describes the element that failed, 3, while the error names only the list's key
    // and not the position.
    EXPECT_EQ(bad.error(), "invalid args `paths` for command `probe`: invalid type: integer `3`, expected a string");

    auto settings = shell::read_object(call("protect", Json{{"jobSettings", "x"}}), "jobSettings");
    EXPECT_EQ(settings.error(),
              "invalid args `jobSettings` for command `protect`: invalid type: string \"x\", expected a map");
}

TEST(ArgumentReader, ChannelsAreFoundByTheirMarker) {
    auto outbox = std::make_shared<RecordingOutbox>();
    auto inv = call("protect", Json{{"onEvent", "__CHANNEL__:7"}});
    inv.channels[7] = std::make_shared<shell::Channel>(7, outbox);
    auto channel = shell::read_channel(inv, "onEvent");
    ASSERT_TRUE(channel.ok());
    EXPECT_EQ((*channel)->id(), 7u);

    // Text without the marker fails, and so does a bare number.
    EXPECT_FALSE(shell::read_channel(call("protect", Json{{"onEvent", "hello"}}), "onEvent").ok());
    EXPECT_FALSE(shell::read_channel(call("protect", Json{{"onEvent", 7}}), "onEvent").ok());
    // Digits must follow the marker and run to its end.
    EXPECT_FALSE(shell::channel_id_of(Json("__CHANNEL__:")).has_value());
    EXPECT_FALSE(shell::channel_id_of(Json("__CHANNEL__:12x")).has_value());
}

TEST(Channel, SequenceNumbersFollowTheOrderOfSends) {
    auto outbox = std::make_shared<RecordingOutbox>();
    shell::Channel channel(3, outbox);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(channel.send(Json{{"i", i}}));
    auto messages = outbox->messages();
    ASSERT_EQ(messages.size(), 5u);
    // Numbering starts at 0 for the channel's first message.
    for (std::uint64_t i = 0; i < 5; ++i) {
        EXPECT_EQ(messages[i].channel, 3u);
        EXPECT_EQ(messages[i].sequence, i);
        EXPECT_EQ(messages[i].message["i"], i);
    }
    EXPECT_EQ(channel.sent(), 5u);
    // a message that cannot be written as JSON text is not sent
    EXPECT_FALSE(channel.send(Json(std::string("\xff\xfe"))));
    // Those bytes are not valid UTF-8, and the failed send uses up no sequence number.
    EXPECT_EQ(channel.sent(), 5u);
}
