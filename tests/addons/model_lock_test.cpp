// The model lock: where each model file lies and which files a removal deletes.

#include "addons/model_lock.h"

#include <gtest/gtest.h>
#include "platform/json.h"

using larkspire::model_file_path;
using larkspire::model_files_to_remove;
using larkspire::ModelPath;
using lk::Json;

// A repo outranks a dest even when it is malformed: repo "bad" beside a valid dest still gives no
// path. Only a null or absent repo lets the dest decide.
TEST(ModelFilePath, RepoThenDest) {
    // A repo needs exactly two non-empty parts, neither being a dot name, and becomes one folder:
    // x.y/z_1-2 turns into models--x.y--z_1-2 below hf/hub. A dest is split at its slashes, and
    // one empty, dot or backslashed part refuses the whole path.
    const struct {
        Json entry;
        std::optional<ModelPath> expected;
    } cases[] = {
        {{{"repo", "x.y/z_1-2"}}, ModelPath{"hf", "hub", "models--x.y--z_1-2"}},
        {{{"repo", "x/y/z"}}, std::nullopt},
        {{{"repo", "x"}}, std::nullopt},
        {{{"repo", "/y"}}, std::nullopt},
        {{{"repo", "x/"}}, std::nullopt},
        {{{"repo", "./y"}}, std::nullopt},
        {{{"repo", "x/.."}}, std::nullopt},
        {{{"repo", "x y/z"}}, std::nullopt},
        {{{"repo", "x:/y"}}, std::nullopt},
        {{{"repo", "bad"}, {"dest", "weights/a.bin"}}, std::nullopt},
        {{{"repo", nullptr}, {"dest", "weights/a.bin"}}, ModelPath{"weights", "a.bin"}},
        {{{"dest", "weights/model.bin"}}, ModelPath{"weights", "model.bin"}},
        {{{"dest", "hf/hub/models--x--y"}}, ModelPath{"hf", "hub", "models--x--y"}},
        {{{"dest", ""}}, std::nullopt},
        {{{"dest", "/a"}}, std::nullopt},
        {{{"dest", "a/"}}, std::nullopt},
        {{{"dest", "a//b"}}, std::nullopt},
        {{{"dest", "a/./b"}}, std::nullopt},
        {{{"dest", "a/../b"}}, std::nullopt},
        {{{"dest", "a\\b"}}, std::nullopt},
        {{{"dest", 5}}, std::nullopt},
        {Json::array({"x/y"}), std::nullopt},
        {Json("x/y"), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(model_file_path(c.entry), c.expected) << c.entry;
}

TEST(ModelFilesToRemove, KeepsWhatRemainingMethodsNeed) {
    // The odd entries each check one rule: a 7 among the methods is passed over, methods given as
    // a bare string do not count, "Mist" is not "mist", and a dest with a dot-dot part yields
    // nothing to delete.
    const Json lock = {{"files", Json::array({
        {{"repo", "org/shared"}, {"methods", {"mist", "photoguard"}}},
        {{"repo", "org/only"}, {"methods", {"mist"}}},
        {{"dest", "hf/hub/models--org--viadest"}, {"methods", {"mist"}}},
        {{"repo", "org/viadest"}, {"methods", {"photoguard"}}},
        {{"dest", "weights/a.bin"}, {"methods", {"mist"}}},
        {{"dest", "weights/a.bin"}, {"methods", {"mist"}}},
        {{"dest", "weights/b.bin"}, {"methods", {"mist", 7}}},
        {{"dest", "weights/c.bin"}, {"methods", "mist"}},
        {{"dest", "weights/d.bin"}, {"methods", {"Mist"}}},
        {{"dest", "weights/../e.bin"}, {"methods", {"mist"}}},
        "mist",
        {{"dest", "weights/f.bin"}},
    })}};
    // Entries are compared by resolved path, not by spelling: photoguard's repo org/viadest
    // protects the same folder that mist names through a dest. The doubled a.bin is returned once.
    const std::vector<ModelPath> with_photoguard = {
        {"hf", "hub", "models--org--only"}, {"weights", "a.bin"}, {"weights", "b.bin"}};
    EXPECT_EQ(model_files_to_remove(lock, "mist", {"photoguard"}), with_photoguard);

    // With no method left to protect them, the shared folder and viadest are deleted too, in the
    // order of the lock.
    const std::vector<ModelPath> alone = {{"hf", "hub", "models--org--shared"},
                                          {"hf", "hub", "models--org--only"},
                                          {"hf", "hub", "models--org--viadest"},
                                          {"weights", "a.bin"},
                                          {"weights", "b.bin"}};
    EXPECT_EQ(model_files_to_remove(lock, "mist", {}), alone);
    EXPECT_TRUE(model_files_to_remove(lock, "glaze", {"mist"}).empty());
}

// A missing or mistyped files list, or a lock that is no object, means nothing to delete rather
// than a failure.
TEST(ModelFilesToRemove, LockWithoutFiles) {
    for (const Json& lock : {Json::object(), Json{{"files", Json::object()}}, Json{{"files", "x"}},
                             Json::array(), Json(nullptr)})
        EXPECT_TRUE(model_files_to_remove(lock, "mist", {}).empty()) << lock;
}
