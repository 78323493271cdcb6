/*
 * Tests the step that takes a finished engine file out of its job folder and puts it under a
 * readable name in the user's folder, and the thumbnail beside it into the cache. The tests work
 * on real files: each builds a source, calls the function and then checks the returned path or
 * error, the content, and what is left on both sides. A success must have consumed the source,
 * while a failure must leave nothing new in the target folder. The cases that need a second file
 * system look for one under /dev/shm and skip themselves when there is none.
 */
#include "engine/save_output.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "fake_engine.h"
#include "platform/utf8.h"
#include "support/files.h"

using larkspire::save_output;

namespace {

// Writes the file afresh on each call, because a successful save moves it away; tests that save
// several times call this again for every save.
fs::path engine_file(const fs::path& dir, const std::string& content = "protected bytes") {
    fs::create_directories(dir / "job-out");
    std::ofstream(dir / "job-out" / "protected.png") << content;
    return dir / "job-out" / "protected.png";
}

// A folder on another file system than `than`, when there is one.
std::optional<fs::path> other_device_folder(const fs::path& than) {
    // Device numbers tell file systems apart. A failed stat, equal numbers or a failed mkdtemp all
    // give nullopt, on which the callers skip. The folder lies outside the test's own folder, so
    // the caller has to remove it.
    struct stat a, b;
    if (::stat(than.c_str(), &a) != 0 || ::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev) return std::nullopt;
    // An array and not a pointer to a literal, since mkdtemp writes the chosen name over the X
    // characters.
    char pattern[] = "/dev/shm/lk-test-XXXXXX";
    if (!mkdtemp(pattern)) return std::nullopt;
    return fs::path(pattern);
}

}  // namespace

TEST(OutputExtension, ProtectedDotAndOneToEightLettersOrDigits) {
    // The length limit is tested on both sides: a1b2c3d4 has eight characters and passes,
    // a1b2c3d4e has nine and does not. The prefix must match in case, while the extension comes
    // back in the case it had.
    struct Case {
        std::string name;
        std::optional<std::string> ext;
    } cases[] = {
        {"protected.png", "png"},
        {"protected.PNG", "PNG"},
        {"protected.m", "m"},
        {"protected.a1b2c3d4", "a1b2c3d4"},
        {"protected.", std::nullopt},
        {"protected.a1b2c3d4e", std::nullopt},
        {"protected.tar.gz", std::nullopt},
        {"protected.we-bp", std::nullopt},
        {"protected.pñg", std::nullopt},
        {"protected.p/g", std::nullopt},
        {"Protected.png", std::nullopt},
        {"protected_png", std::nullopt},
        {"../protected.png", std::nullopt},
        {"out.png", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(larkspire::output_extension(c.name), c.ext) << c.name;
}

TEST(StemText, InvalidSequencesBecomeReplacementCharacters) {
    // Literals are split after some escapes because a hex escape takes in every hex digit that
    // follows: "\xFFb" would be read as one escape. The number of marks matters too. E2 82 is the
    // valid start of a longer character and gives one mark, but 80 cannot follow E0, so E0 80 80
    // gives one mark per byte, three in all.
    struct Case {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"holiday", "holiday"},
        {"ünïcødé 写真 🎨", "ünïcødé 写真 🎨"},
        {"a\xFF" "b", "a\uFFFD" "b"},
        {"\xC3", "\uFFFD"},                         // cut short at the end
        {"\xE2\x82" "x", "\uFFFD" "x"},             // one mark for the cut sequence
        {"\xE0\x80\x80", "\uFFFD\uFFFD\uFFFD"},     // overlong
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},     // surrogate
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\xC0\xAF", "\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) EXPECT_EQ(larkspire::stem_text(c.bytes), c.text);
    EXPECT_EQ(larkspire::default_stem(), "file");
}

TEST(SaveOutput, TakesTheFirstFreeNameAndNeverOverwrites) {
    TempDir dir;
    const fs::path out = dir / "out";
    fs::create_directories(out);
    // With the plain name, (2) and (3) all occupied by different kinds of entry, the first free
    // name is (4).
    std::ofstream(out / "photo-protected.png") << "older";
    fs::create_directory(out / "photo-protected (2).png");                 // a folder takes a name too
    fs::create_symlink(dir / "nowhere", out / "photo-protected (3).png");  // and a dangling link

    auto saved = save_output(engine_file(dir.path(), "new"), out, "photo", "png");
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(*saved, out / "photo-protected (4).png");
    EXPECT_EQ(read_all(*saved), "new");
    EXPECT_EQ(read_all(out / "photo-protected.png"), "older");
    EXPECT_FALSE(fs::exists(dir / "job-out" / "protected.png"));
    // A save that opened the name through the dangling link would have created its target here.
    EXPECT_FALSE(fs::exists(dir / "nowhere"));

    // Names are tried in order: a freed name is taken again before later ones.
    std::ofstream(out / "clip-protected.mp4") << "1";
    std::ofstream(out / "clip-protected (2).mp4") << "2";
    std::ofstream(out / "clip-protected (3).mp4") << "3";
    // Leaves a gap at (2) while (3) is still taken, so a search that went on from the highest
    // number would give (4) instead.
    fs::remove(out / "clip-protected (2).mp4");
    saved = save_output(engine_file(dir.path()), out, "clip", "mp4");
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ(saved->filename(), "clip-protected (2).mp4");
}

// A name longer than the file system takes has its stem cut back, on whole
// characters, just as far as that name needs; a name that fits stays whole.
TEST(SaveOutput, ALongStemIsCutToFitTheFileSystem) {
    TempDir dir;
    const fs::path out = dir / "out";
    fs::create_directories(out);
    const auto repeat = [](const std::string& text, int times) {
        std::string all;
        for (int i = 0; i < times; ++i) all += text;
        return all;
    };
    // Stems of input names of 255 bytes (with ".png"), of four-, three- and two-byte characters.
    const struct {
        std::string stem;
        std::size_t first, second;  // the stem's bytes kept in the first and the second name
    } cases[] = {
        {repeat("\xF0\x9F\x8E\xA8", 62) + "\xE5\x86\x99", 240, 236},  // 🎨… 写
        {repeat("\xE5\x86\x99", 83) + "ab", 240, 237},                  // 写… ab
        {"ab" + repeat("\xC3\xA9", 124) + "c", 240, 236},                // ab é… c
        {std::string(237, 'x'), 237, 237},  // the longest stem whose "(2)" name fits whole
    };
    for (const auto& c : cases) {
        // 251 bytes and the four of ".png" make the longest input name, 255.
        ASSERT_LE(c.stem.size(), 251u);
        const std::string names[] = {c.stem.substr(0, c.first) + "-protected.png",
                                     c.stem.substr(0, c.second) + "-protected (2).png"};
        // The order matters: the file saved in the first round stays in the folder and pushes the
        // second save on to "(2)".
        for (const std::string& expected : names) {
            auto saved = save_output(engine_file(dir.path()), out, c.stem, "png");
            ASSERT_TRUE(saved.ok()) << saved.error();
            EXPECT_EQ(saved->filename().string(), expected);
            EXPECT_LE(expected.size(), 255u);
            EXPECT_TRUE(lk::valid_utf8(expected));
        }
    }
    // Four stems with two saves each; a smaller count would mean that one save had replaced
    // another.
    EXPECT_EQ(Backend::files_in(out).size(), 8u);
}

TEST(SaveOutput, NineThousandNineHundredNinetyNineNamesThenTooMany) {
    TempDir dir;
    const fs::path out = dir / "out";
    fs::create_directories(out);
    std::ofstream(out / "a-protected.jpg");
    // Together with the plain name this makes 9998 files, so exactly one name, (9999), is left for
    // the first save below.
    for (int n = 2; n <= 9998; ++n) std::ofstream(out / ("a-protected (" + std::to_string(n) + ").jpg"));

    auto saved = save_output(engine_file(dir.path()), out, "a", "jpg");
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ(saved->filename(), "a-protected (9999).jpg");

    auto refused = save_output(engine_file(dir.path()), out, "a", "jpg");
    ASSERT_FALSE(refused.ok());
    // save_error turns the error of a failed save into the full message, so the text is compared
    // after that step.
    EXPECT_EQ(larkspire::save_error(refused.error()), "could not save the protected file: too many files with this name");
    EXPECT_FALSE(fs::exists(out / "a-protected (10000).jpg"));
    EXPECT_EQ(Backend::files_in(out).size(), 9999u);
    // A refused save leaves the engine's file where it was, so the result is not lost.
    EXPECT_TRUE(fs::exists(dir / "job-out" / "protected.png"));
}

TEST(SaveOutput, AFolderThatRefusesFilesFailsAtOnce) {
    TempDir dir;
    std::ofstream(dir / "not-a-folder");
    // Neither refusal is about a taken name, so trying further numbers could not help. The
    // system's own error has to come back, not the one for too many files. The second row also
    // shows that a missing target folder is not created.
    struct Case {
        fs::path out;
        std::string error;
    } cases[] = {
        {dir / "not-a-folder", "Not a directory (os error 20)"},
        {dir / "missing", "No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        auto saved = save_output(engine_file(dir.path()), c.out, "x", "png");
        ASSERT_FALSE(saved.ok());
        EXPECT_EQ(saved.error(), c.error);
    }
}

TEST(SaveOutput, CopiesAcrossFileSystemsAndRemovesTheEngineFile) {
    TempDir dir;
    auto other = other_device_folder(dir.path());
    if (!other) GTEST_SKIP() << "no second file system";
    // Removes the folder in a destructor because a failing ASSERT returns from the test early and
    // would skip a removal at its end.
    struct Cleanup {
        fs::path p;
        ~Cleanup() { fs::remove_all(p); }
    } cleanup{*other};

    // A rename cannot cross file systems, so the content has to be copied and the source removed
    // as a separate step.
    auto saved = save_output(engine_file(dir.path(), "across"), *other, "photo", "png");
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(*saved, *other / "photo-protected.png");
    EXPECT_EQ(read_all(*saved), "across");
    EXPECT_FALSE(fs::exists(dir / "job-out" / "protected.png"));
}

TEST(SaveOutput, AFailedCopyLeavesNothingUnderTheReservedName) {
    TempDir dir;
    // What the engine left is a folder: it can be neither moved onto a file nor copied.
    fs::create_directories(dir / "job-out" / "protected.png");
    fs::create_directories(dir / "out");
    auto saved = save_output(dir / "job-out" / "protected.png", dir / "out", "photo", "png");
    ASSERT_FALSE(saved.ok());
    EXPECT_FALSE(saved.error().empty());
    // A name claimed before the failure would show up here as a leftover photo-protected.png.
    EXPECT_TRUE(Backend::files_in(dir / "out").empty());
}

// Only a regular file is saved: a link would land in the user's folder as a link
// and make its target displayable, a FIFO would land as a FIFO (and block a copy).
TEST(SaveOutput, OnlyARegularFileIsSaved) {
    TempDir dir;
    fs::create_directories(dir / "job-out");
    fs::create_directories(dir / "out");
    std::ofstream(dir / "secret") << "secret";
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
    } cases[] = {
        {"a link to a file", [&](const fs::path& p) { fs::create_symlink(dir / "secret", p); }},
        {"a link to nothing", [&](const fs::path& p) { fs::create_symlink(dir / "nothing", p); }},
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"a folder", [](const fs::path& p) { fs::create_directories(p); }},
    };
    for (const auto& c : cases) {
        const fs::path engine = dir / "job-out" / "protected.png";
        // Clears what the previous case made, as a link or FIFO cannot be created over an existing
        // entry. remove_all takes away a link itself and not the file it points to.
        fs::remove_all(engine);
        c.make(engine);
        auto saved = save_output(engine, dir / "out", "photo", "png");
        ASSERT_FALSE(saved.ok()) << c.what;
        EXPECT_EQ(saved.error(), "the engine's output is not a regular file") << c.what;
        EXPECT_TRUE(Backend::files_in(dir / "out").empty()) << c.what;
    }
}

TEST(SaveOutput, SavesAtTheSameMomentGetNamesOfTheirOwn) {
    TempDir dir;
    const fs::path out = dir / "out";
    fs::create_directories(out);
    constexpr int n = 16;
    std::vector<fs::path> sources;
    for (int i = 0; i < n; ++i) {
        // The sources share one file name, so each needs a folder of its own. Its content is its
        // index, which later ties a saved file to the thread that saved it.
        fs::create_directories(dir / std::to_string(i));
        std::ofstream(dir / std::to_string(i) / "protected.png") << i;
        sources.push_back(dir / std::to_string(i) / "protected.png");
    }
    // Sized before the threads start, so each thread writes only its own slot and no lock is
    // needed. A failed save leaves its slot empty, which the main thread reports after the joins.
    std::vector<std::optional<fs::path>> saved(n);
    // Serves as a starting gate: each thread counts itself in and spins until all 16 have arrived,
    // so that the saves overlap as much as possible.
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i)
        threads.emplace_back([&, i] {
            ++ready;
            while (ready.load() < n) std::this_thread::yield();
            auto r = save_output(sources[i], out, "same", "png");
            if (r.ok()) saved[i] = *r;
        });
    for (auto& t : threads) t.join();
    // A set drops duplicates, so its size equals n only if no two saves returned the same path.
    std::set<fs::path> names;
    for (int i = 0; i < n; ++i) {
        ASSERT_TRUE(saved[i]) << i;
        names.insert(*saved[i]);
        EXPECT_EQ(read_all(*saved[i]), std::to_string(i));
    }
    EXPECT_EQ(names.size(), static_cast<std::size_t>(n));
}

TEST(PlaceThumbnail, MovedIntoThumbsUnderTheJobIdAndAllowed) {
    Backend backend;
    const fs::path out = backend.path("job/out");
    fs::create_directories(out);
    const fs::path cache = backend.cache();

    // No thumbnail: none, and no thumbs folder.
    EXPECT_FALSE(larkspire::place_thumbnail(backend.app, out, cache, test_job_id));
    EXPECT_FALSE(fs::exists(cache / "thumbs"));

    // One from an earlier job of the same id is replaced.
    fs::create_directories(cache / "thumbs");
    std::ofstream(cache / "thumbs" / (std::string(test_job_id) + ".jpg")) << "old";
    std::ofstream(out / "thumb.jpg") << "new";
    auto thumb = larkspire::place_thumbnail(backend.app, out, cache, test_job_id);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(*thumb, cache / "thumbs" / (std::string(test_job_id) + ".jpg"));
    EXPECT_EQ(read_all(*thumb), "new");
    EXPECT_FALSE(fs::exists(out / "thumb.jpg"));
    EXPECT_TRUE(backend.app.asset_scope().is_allowed(*thumb));

    // A thumb.jpg that is no file, or a thumbs that cannot be made: none.
    fs::create_directories(out / "thumb.jpg");
    EXPECT_FALSE(larkspire::place_thumbnail(backend.app, out, cache, test_job_id));
    fs::remove(out / "thumb.jpg");
    std::ofstream(out / "thumb.jpg") << "x";
    // A plain file in place of the cache folder, so no thumbs folder can be created inside it.
    std::ofstream(backend.path("cache-file")) << "";
    EXPECT_FALSE(larkspire::place_thumbnail(backend.app, out, backend.path("cache-file"), test_job_id));
}

TEST(PlaceThumbnail, OnlyARegularFileIsPlaced) {
    Backend backend;
    const fs::path out = backend.path("job/out");
    fs::create_directories(out);
    std::ofstream(backend.path("secret.jpg")) << "secret";
    fs::create_symlink(backend.path("secret.jpg"), out / "thumb.jpg");
    EXPECT_FALSE(larkspire::place_thumbnail(backend.app, out, backend.cache(), test_job_id));
    // The link's target must not become displayable by way of the link.
    EXPECT_FALSE(backend.app.asset_scope().is_allowed(backend.path("secret.jpg")));
    fs::remove(out / "thumb.jpg");
    ASSERT_EQ(::mkfifo((out / "thumb.jpg").c_str(), 0600), 0);
    EXPECT_FALSE(larkspire::place_thumbnail(backend.app, out, backend.cache(), test_job_id));
    // Checked after both attempts; exists follows links, so a link moved here would be noticed as
    // well as a FIFO.
    EXPECT_FALSE(fs::exists(backend.cache() / "thumbs" / (std::string(test_job_id) + ".jpg")));
}

TEST(PlaceThumbnail, CopiedWhenTheMoveFails) {
    Backend backend;
    auto other = other_device_folder(backend.path(""));
    if (!other) GTEST_SKIP() << "no second file system";
    struct Cleanup {
        fs::path p;
        ~Cleanup() { fs::remove_all(p); }
    } cleanup{*other};
    const fs::path out = backend.path("job/out");
    fs::create_directories(out);
    std::ofstream(out / "thumb.jpg") << "jpeg";
    // The other file system stands in as the cache folder, so the move out of the job folder fails
    // and the copy has to take over.
    auto thumb = larkspire::place_thumbnail(backend.app, out, *other, test_job_id);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(read_all(*thumb), "jpeg");
}

TEST(CopyFallback, AFailedCopyLeavesNoHalfFile) {
    TempDir dir;
    // a full disk says so, not "Input/output error"
    std::ofstream(dir / "thumb") << "jpeg";
    // /dev/full can be opened but refuses every write for lack of space, so the failure comes
    // after the copy has begun.
    const auto full = larkspire::copy_fallback(dir / "thumb", "/dev/full");
    ASSERT_FALSE(full.ok());
    EXPECT_EQ(full.error(), "No space left on device (os error 28)");
    std::ofstream(dir / "to") << "old";
    // The old content is there to show that a failed copy takes away even a destination that
    // existed before.
    EXPECT_FALSE(larkspire::copy_fallback(dir / "missing", dir / "to").ok());
    EXPECT_FALSE(fs::exists(dir / "to"));
    std::ofstream(dir / "from") << "data";
    EXPECT_TRUE(larkspire::copy_fallback(dir / "from", dir / "to").ok());
    EXPECT_EQ(read_all(dir / "to"), "data");
}
