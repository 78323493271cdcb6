/*
 * Checks has_render_node against device folders built in a temporary directory, so the answers
 * don't depend on the machine's own graphics hardware.
 */
#include "shell/gtk/renderer_choice.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace fs = std::filesystem;

TEST(RendererChoice, ARenderNodeIsNeeded) {
    TempDir tmp;
    const fs::path with = tmp.path() / "with", without = tmp.path() / "without";
    fs::create_directories(with / "by-path");
    std::ofstream(with / "card0") << "";
    std::ofstream(with / "renderD128") << "";
    // Differs from the first folder only in lacking renderD128, so card0 and by-path must not
    // count.
    fs::create_directories(without / "by-path");
    std::ofstream(without / "card0") << "";
    struct Case { fs::path dri; bool expected; } cases[] = {
        {with, true},
        {without, false},
        {tmp.path() / "missing", false},
        {with / "card0", false},  // not a folder
    };
    for (const auto& c : cases) EXPECT_EQ(shell::gtk::has_render_node(c.dri), c.expected) << c.dri;
}
