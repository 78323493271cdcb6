// The removal command: its refusals and how it finishes on every outcome.

#include <gtest/gtest.h>

#include "addons/addon_commands.h"
#include "addons/addon_harness.h"
#include "platform/json.h"

using larkspire::addon_remove;

// Runs addon_remove against a table of requests it must turn down, one new harness per row. Each
// row gives the arguments, an optional setup step, the exact error text and the value that
// `installing` must hold afterwards. A refusal has to leave three things as they were: the flag,
// the cached engine methods and the installed folder.
TEST(AddonRemove, RefusalsChangeNothing) {
    const RefusalCase cases[] = {
        {"no argument", Json::object(), true, {},
         "invalid args `method` for command `addon_remove`: command addon_remove missing required key method", false},
        {"method not a string", Json{{"method", nullptr}}, true, {},
         "invalid args `method` for command `addon_remove`: invalid type: null, expected a string", false},
        {"empty id", Json{{"method", ""}}, true, {}, "unknown method", false},
        {"33 letters", Json{{"method", std::string(33, 'm')}}, true, {}, "unknown method", false},
        {"upper case", Json{{"method", "Mist"}}, true, {}, "unknown method", false},
        {"leading digit", Json{{"method", "1mist"}}, true, {}, "unknown method", false},
        {"hyphen", Json{{"method", "anti-prompt"}}, true, {}, "unknown method", false},
        {"non-ASCII", Json{{"method", "\xC3\xA9mist"}}, true, {}, "unknown method", false},
        {"no data folder, while jobs and an installation run", Json{{"method", "mist"}}, false,
         [](AddonHarness& h) {
             // Both busy states are set up at once, yet the row expects the graphics card message,
             // so the platform refusal comes before the two "Wait for" refusals. The flag must
             // still be true afterwards, because a refused removal may not clear the flag of an
             // installation that is still running.
             h.jobs->insert(test_job_id, std::make_shared<larkspire::JobControl>());
             h.addon->installing = true;
         },
         "GPU methods need Windows or Linux with an NVIDIA graphics card.", true},
        {"a protect job is registered", Json{{"method", "mist"}}, true,
         [](AddonHarness& h) {
             // A registered job is enough to block the removal, even with `installing` false. The
             // refusal must not leave the flag set either, or later commands would report an
             // installation that does not exist.
             h.jobs->insert(test_job_id, std::make_shared<larkspire::JobControl>());
         },
         "Wait for the queue to finish.", false},
        {"an installation runs", Json{{"method", "mist"}}, true, [](AddonHarness& h) { h.addon->installing = true; },
         "Wait for the installation to finish.", true},
        {"models.lock.json missing: the flag goes back", Json{{"method", "mist"}}, true,
         [](AddonHarness& h) { fs::remove(h.addon->addon_dir / "models.lock.json"); },
         "could not read models.lock.json: No such file or directory (os error 2)", false},
        {"models.lock.json not JSON", Json{{"method", "mist"}}, true,
         [](AddonHarness& h) { h.write_addon_file("models.lock.json", std::string("mist")); },
         "models.lock.json: expected value at line 1 column 1", false},
        {"models.lock.json nested 200,000 deep", Json{{"method", "mist"}}, true,
         [](AddonHarness& h) {
             // The text before the brackets is 10 characters long, so column 138 in the expected
             // message is the 128th opening bracket. The parser has to give up there with an
             // ordinary error instead of following 200,000 levels and exhausting the stack.
             h.write_addon_file("models.lock.json",
                                "{\"files\": " + std::string(200000, '[') + std::string(200000, ']') + "}");
         },
         "models.lock.json: recursion limit exceeded at line 1 column 138", false},
    };
    for (const auto& c : cases) {
        AddonHarness h(c.data_folder);
        if (c.data_folder) h.install("mist");
        // Written before the setup step runs, so that a row can delete or overwrite the file and
        // have its change last until the call.
        h.write_addon_file("models.lock.json", Json::object());
        if (c.setup) c.setup(h);
        // Filled last, just before the call, so that the check further down tells whether the
        // refusal itself dropped the cache.
        h.cache_engine_methods();
        auto r = h.call(addon_remove, "addon_remove", c.args);
        // An assertion that ends the test, because the lines below read the error of a request
        // that must have been answered.
        ASSERT_TRUE(r->answered()) << c.what;
        EXPECT_EQ(r->error(), c.error) << c.what;
        EXPECT_EQ(h.addon->installing.load(), c.flag_after) << c.what;
        EXPECT_TRUE(h.engine_methods_cached()) << c.what;
        // Rows without a data folder had nothing installed, so there is no Python file to look
        // for.
        if (c.data_folder) {
            EXPECT_TRUE(fs::exists(h.data() / "v" / "mist" / "bin" / "python")) << c.what;
        }
    }
}

// Covers what happens once a removal has been accepted: success, a failing delete, and a method
// with nothing to delete. Each block has its own harness. In the first two, the cached engine
// methods must be gone and `installing` must be false again, whether or not the delete worked.
TEST(AddonRemove, FinishesTheSameWayOnEveryOutcome) {
    {  // success
        AddonHarness h;
        h.install("mist");
        // A second method stands beside the one being removed, to show that the delete stays
        // within v/mist and spares its neighbour.
        h.install("photoguard");
        h.write_addon_file("models.lock.json", Json::object());
        h.write_addon_file("bundles.lock.json", Json::object());
        h.cache_engine_methods();
        auto r = h.call(addon_remove, "addon_remove", Json{{"method", "mist"}});
        ASSERT_TRUE(r->ok()) << r->error();
        EXPECT_EQ(r->value(), Json(nullptr));
        EXPECT_FALSE(fs::exists(h.data() / "v" / "mist"));
        EXPECT_TRUE(fs::exists(h.data() / "v" / "photoguard"));
        EXPECT_FALSE(h.engine_methods_cached());
        // Reads the flag through the catalog, the way a caller of the commands would see it,
        // instead of through the harness field.
        EXPECT_EQ((*larkspire::addon_catalog(h.app))["installing"], false);
    }
    {  // the removal fails
        AddonHarness h;
        fs::create_directories(h.data() / "v");
        // A plain file where the method's folder belongs makes the delete fail with "Not a
        // directory". The temporary stream closes at the end of the statement, so the file is
        // complete before the command runs.
        std::ofstream(h.data() / "v" / "mist") << "not a folder";
        h.write_addon_file("models.lock.json", Json::object());
        h.cache_engine_methods();
        auto r = h.call(addon_remove, "addon_remove", Json{{"method", "mist"}});
        EXPECT_EQ(r->error(), "could not remove mist: Not a directory (os error 20)");
        // Unlike a refusal, a removal that started and then failed must drop the cache, since the
        // folder can no longer be taken to match it.
        EXPECT_FALSE(h.engine_methods_cached());
        EXPECT_FALSE(h.addon->installing);
    }
    {  // a method that is not installed and not listed is not refused
        AddonHarness h;
        h.write_addon_file("models.lock.json", Json::object());
        auto r = h.call(addon_remove, "addon_remove", Json{{"method", "glaze"}});
        EXPECT_TRUE(r->ok()) << r->error();
        // A new removal is accepted once the first has answered.
        r = h.call(addon_remove, "addon_remove", Json{{"method", "glaze"}});
        EXPECT_TRUE(r->ok()) << r->error();
    }
}
