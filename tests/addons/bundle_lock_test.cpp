// The bundle lock: the base-URL rule and resolving one method's bundle.

#include "addons/bundle_lock.h"

#include <gtest/gtest.h>
#include "platform/json.h"

using larkspire::bundle_base_url;
using larkspire::find_bundle;
using lk::Json;

namespace {

// Round brackets matter here: they mean 64 copies of the letter, a well-formed checksum. With
// braces the string would hold just two characters, the one with code 64 and an "a".
const std::string sha(64, 'a');

// Builds a lock around a base of whatever JSON type the caller passes, so that a number or null
// can stand where the URL belongs. Without a second argument the method list is empty, which is
// enough for the URL tests.
Json lock_with(Json base, Json methods = Json::array()) {
    return Json{{"baseUrl", std::move(base)}, {"methods", std::move(methods)}};
}

}  // namespace

TEST(BundleBaseUrl, HttpsWithSomethingAfterThePrefix) {
    const struct {
        Json base;
        const char* expected;  // nullptr: none
    } cases[] = {
        {"https://example.org/bundles", "https://example.org/bundles"},
        {"https://example.org/bundles///", "https://example.org/bundles"},
        {"https://x", "https://x"},
        {"https://x/", "https://x"},
        {"https://\xC3\xA9xample.org", "https://\xC3\xA9xample.org"},
        {"https://", nullptr},
        {"https:////", nullptr},
        {"", nullptr},
        {"///", nullptr},
        {"HTTPS://example.org", nullptr},
        {"http://example.org", nullptr},
        {"https://exa mple.org", nullptr},
        {"https://example.org/\t", nullptr},
        {"https://example.org/\"x", nullptr},
        {"https://example.org/\x7f", nullptr},
        {"https://example.org/\n", nullptr},
        {std::string("https://a\0b", 11), nullptr},
        {42, nullptr},
        {nullptr, nullptr},
    };
    for (const auto& c : cases) {
        auto url = bundle_base_url(lock_with(c.base));
        if (c.expected) {
            // Must end the test on failure, because the next line dereferences the optional.
            ASSERT_TRUE(url.has_value()) << c.base;
            EXPECT_EQ(*url, c.expected);
        } else {
            EXPECT_FALSE(url.has_value()) << c.base;
        }
    }
    // A lock that is not an object, or has no baseUrl, must give an empty result and not an
    // exception.
    EXPECT_FALSE(bundle_base_url(Json::array({"https://example.org"})).has_value());
    EXPECT_FALSE(bundle_base_url(Json::object()).has_value());
}

// Each row sets either url or error and leaves the other null; the loop picks its branch by url.
// The errors come in an order: without a usable base URL the answer is "not published yet",
// whatever the methods hold; then an id that is not found is "unknown method"; and an entry that
// is found but unsound is "damaged". A sound second entry does not rescue a damaged first one.
TEST(FindBundle, ChecksTheFirstEntryWithTheId) {
    const struct {
        const char* what;
        Json lock;
        const char* method;
        const char* url;    // on success
        const char* error;  // on failure
    } cases[] = {
        {"sound entry", lock_with("https://b.example//", {{{"id", "mist"}, {"bundle", "Mist-1.zip"}, {"sha256", sha}}}),
         "mist", "https://b.example/Mist-1.zip", nullptr},
        {"bare .zip", lock_with("https://b", {{{"id", "mist"}, {"bundle", ".zip"}, {"sha256", sha}}}), "mist",
         "https://b/.zip", nullptr},
        {"no base url", lock_with("http://b", {{{"id", "mist"}, {"bundle", "m.zip"}, {"sha256", sha}}}), "mist",
         nullptr, "The GPU methods are not published yet."},
        {"lock is an array", Json::array({{{"id", "mist"}}}), "mist", nullptr, "The GPU methods are not published yet."},
        {"no methods", Json{{"baseUrl", "https://b"}}, "mist", nullptr, "unknown method"},
        {"methods not an array", lock_with("https://b", Json{{"id", "mist"}}), "mist", nullptr, "unknown method"},
        {"other case", lock_with("https://b", {{{"id", "Mist"}, {"bundle", "m.zip"}, {"sha256", sha}}}), "mist",
         nullptr, "unknown method"},
        {"numeric id and bare string skipped",
         lock_with("https://b", {{{"id", 5}, {"bundle", "x.zip"}, {"sha256", sha}},
                                 "mist",
                                 {{"id", "mist"}, {"bundle", "m.zip"}, {"sha256", sha}}}),
         "mist", "https://b/m.zip", nullptr},
        {"first of two decides, damaged",
         lock_with("https://b", {{{"id", "mist"}, {"bundle", "m.tar"}, {"sha256", sha}},
                                 {{"id", "mist"}, {"bundle", "m.zip"}, {"sha256", sha}}}),
         "mist", nullptr, "bundles.lock.json is damaged"},
        {"first of two decides, sound",
         lock_with("https://b", {{{"id", "mist"}, {"bundle", "one.zip"}, {"sha256", sha}},
                                 {{"id", "mist"}, {"bundle", "two.zip"}, {"sha256", sha}}}),
         "mist", "https://b/one.zip", nullptr},
    };
    for (const auto& c : cases) {
        auto found = find_bundle(c.lock, c.method);
        if (c.url) {
            // The text after the check is evaluated only when the check fails, so error() is not
            // called on a successful result.
            ASSERT_TRUE(found.ok()) << c.what << ": " << found.error();
            EXPECT_EQ(found->url, c.url) << c.what;
            // The rows that succeed share one checksum, so one constant serves for the comparison.
            EXPECT_EQ(found->sha256, sha) << c.what;
        } else {
            ASSERT_FALSE(found.ok()) << c.what;
            EXPECT_EQ(found.error(), c.error) << c.what;
        }
    }
}

// Varies one member of a single entry at a time. The accepted names consist of ASCII letters,
// digits, "_", "-" and "." and end in lower-case .zip; path separators, blanks and other endings
// are refused. The checksum must be a string of 64 lower-case hexadecimal digits, so 63, 65, an
// upper-case "A" or a "g" each spoil it.
TEST(FindBundle, BundleNameAndShaRules) {
    const struct {
        Json bundle;  // null: member left out
        // In the rows below, the bare name still means the 64-letter constant from the top; this
        // member is reached through c.sha.
        Json sha;
        bool sound;
    } cases[] = {
        {"Mist.zip", sha, true},
        {"mist_v1-2.zip", sha, true},
        {".zip", sha, true},
        {"mist.ZIP", sha, false},
        {"mist.zip ", sha, false},
        {"a/b.zip", sha, false},
        {"..\\b.zip", sha, false},
        {"m\xC3\xA9.zip", sha, false},
        {"zip", sha, false},
        {"mist.tar.gz", sha, false},
        {nullptr, sha, false},
        {7, sha, false},
        {"m.zip", std::string(64, 'A'), false},
        {"m.zip", std::string(63, 'a'), false},
        {"m.zip", std::string(65, 'a'), false},
        {"m.zip", std::string(63, 'a') + "g", false},
        {"m.zip", 12345, false},
        {"m.zip", nullptr, false},
        {"m.zip", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", true},
    };
    for (const auto& c : cases) {
        Json entry = {{"id", "mist"}};
        // A null cell leaves the member out altogether, so those rows test an absent member and
        // not one whose value is null.
        if (!c.bundle.is_null()) entry["bundle"] = c.bundle;
        if (!c.sha.is_null()) entry["sha256"] = c.sha;
        auto found = find_bundle(lock_with("https://b", Json::array({entry})), "mist");
        EXPECT_EQ(found.ok(), c.sound) << entry;
        // The comparison above lets the loop go on after a mismatch, so both this branch and the
        // next check the actual outcome before they read an error or a value that might not be
        // there.
        if (!c.sound && !found.ok()) {
            EXPECT_EQ(found.error(), "bundles.lock.json is damaged");
        }
        if (c.sound && found.ok()) {
            EXPECT_EQ(found->sha256, c.sha.get<std::string>());
        }
    }
}
