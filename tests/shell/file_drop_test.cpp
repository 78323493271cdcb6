// The phases of a file drag as the page hears them, from the window system's
// signals: GTK sends a leave right before every drop, and the page must see
// enter, over..., drop, without that leave.

#include "shell/file_drop.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using shell::DropPhase;
using shell::FileDragTracker;

namespace {

// The switch has no default, so a compiler can warn when a phase is added; "?" is what any value
// outside the four would give.
std::string name(DropPhase phase) {
    switch (phase) {
        case DropPhase::enter: return "enter";
        case DropPhase::over: return "over";
        case DropPhase::drop: return "drop";
        case DropPhase::leave: return "leave";
    }
    return "?";
}

}  // namespace

TEST(FileDragTracker, ThePhasesThePageHears) {
    // The table's lambdas capture this list by reference, so it is declared before them and
    // outlives every call.
    const std::vector<fs::path> files = {"/a.png"};
    struct Case {
        const char* what;
        std::function<void(FileDragTracker&, std::vector<bool>&)> signals;
        std::vector<std::string> heard;
        std::vector<bool> answers;  // what motion, files and settle answered, in order
    } cases[] = {
        {"a drop: GTK's leave before it is not one",
         [&](FileDragTracker& t, std::vector<bool>& a) {
             // The first motion answers true and the next one, once the files are known, false.
             // The enter phase names the files yet carries x = 1, the position of the motion that
             // came before them.
             a.push_back(t.motion(1, 1));
             a.push_back(t.files(files));
             a.push_back(t.motion(2, 2));
             // A leave is held back until settle. Here a drop follows it, so settle has nothing
             // left to report and answers false.
             t.left();
             t.dropped(3, 3);
             a.push_back(t.files(files));
             a.push_back(t.settle());
         },
         {"enter /a.png 1", "over 2", "drop /a.png 3"},
         {true, false, false, true, false}},
        {"a drag that leaves",
         [&](FileDragTracker& t, std::vector<bool>& a) {
             a.push_back(t.motion(1, 1));
             a.push_back(t.files(files));
             t.left();
             // No motion or drop followed the leave, so settle answers true and the page hears it
             // at the last known position, x = 1.
             a.push_back(t.settle());
         },
         {"enter /a.png 1", "leave 1"},
         {true, false, true}},
        {"a drag that comes back before the leave is reported",
         [&](FileDragTracker& t, std::vector<bool>& a) {
             a.push_back(t.motion(1, 1));
             a.push_back(t.files(files));
             t.left();
             // Motion after the leave cancels it: the drag goes on as "over", the files are not
             // needed a second time, and settle answers false.
             a.push_back(t.motion(4, 4));
             a.push_back(t.settle());
         },
         {"enter /a.png 1", "over 4"},
         {true, false, false, false}},
        {"leaving and entering again",
         [&](FileDragTracker& t, std::vector<bool>& a) {
             a.push_back(t.motion(1, 1));
             a.push_back(t.files(files));
             t.left();
             a.push_back(t.settle());
             // Once the leave has been reported, the old files no longer count: motion answers
             // true again and a second enter follows.
             a.push_back(t.motion(5, 5));
             a.push_back(t.files(files));
         },
         {"enter /a.png 1", "leave 1", "enter /a.png 5"},
         {true, false, true, true, false}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> heard;
        // The recorder leaves y out, as every script uses the same number for x and y. It holds
        // heard by reference, so heard is declared before the tracker.
        FileDragTracker tracker([&](DropPhase phase, std::vector<fs::path> paths, int x, int) {
            std::string text = name(phase);
            for (const auto& p : paths) text += " " + p.string();
            heard.push_back(text + " " + std::to_string(x));
        });
        std::vector<bool> answers;
        c.signals(tracker, answers);
        EXPECT_EQ(heard, c.heard) << c.what;
        EXPECT_EQ(answers, c.answers) << c.what;
    }
}
