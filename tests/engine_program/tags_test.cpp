// Which tags come along to the protected copy, and how a loss is named.

#include <gtest/gtest.h>

#include "media/tags.h"
#include "platform/json.h"

using namespace lke;
using Json = nlohmann::json;

// Hands single keys and small JSON objects straight to the tag functions and compares exact
// results, with no media file involved. "allocation" counts as a location because it contains the
// word, so doubtful keys fall on the location side.
TEST(Tags, LocationIsRecognisedWhateverTheFormatCallsIt) {
    struct Row {
        const char* key;
        bool location;
    };
    for (Row r : {Row{"location", true}, Row{"location-eng", true}, Row{"com.apple.quicktime.location.ISO6709", true},
                  Row{"LOCATION", true}, Row{"GPSLatitude", true}, Row{"title", false}, Row{"copyright", false},
                  Row{"creation_time", false}, Row{"allocation", true}})
        EXPECT_EQ(is_location_tag(r.key), r.location) << r.key;
}

TEST(Tags, OnlyDescriptiveTagsCountAndTheirNamesAreFolded) {
    Json tags = {{"TITLE", "A"}, {"TRACKNUMBER", "3"}, {"encoder", "Lavf"}, {"major_brand", "isom"},
                 {"location", "+1+2/"}, {"Year", "2020"}, {"count", 5}};
    // TRACKNUMBER comes back as track and Year as date, so differently spelled sources compare
    // equal; the number under count is dropped.
    auto d = descriptive_tags(tags);
    EXPECT_EQ(d, (std::map<std::string, std::string>{{"title", "A"}, {"track", "3"}, {"date", "2020"}}));
}

TEST(Tags, AMissingTagIsNamedAndFoldedNamesMatch) {
    Json source = {{"title", "A"}, {"ARTIST", "B"}, {"ISRC", "X"}, {"encoder", "other"}, {"location", "+1+2/"}};
    EXPECT_EQ(missing_tags_warning(source, {{"TITLE", "A"}, {"artist", "B"}, {"isrc", "X"}}), "");
    // Lost names are listed folded and in alphabetical order; encoder and location are absent too
    // but go unmentioned.
    EXPECT_EQ(missing_tags_warning(source, {{"TITLE", "A"}}), "These tags could not be carried over: artist, isrc.");
    EXPECT_EQ(missing_tags_warning(source, nullptr), "These tags could not be carried over: artist, isrc, title.");
}
