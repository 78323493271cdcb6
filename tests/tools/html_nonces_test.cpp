#include <gtest/gtest.h>

#include <string>

#include "shell/page_files.h"
#include "tools/page_packer/html_nonces.h"

namespace {

TEST(NoncePlaceholders, MarkStyleElementsOnly) {
    const std::string style = "nonce=\"" + std::string(shell::style_nonce_placeholder) + "\"";
    const std::pair<std::string, std::string> cases[] = {
        {"<style>a{}</style>", "<style " + style + ">a{}</style>"},
        {"<STYLE media=\"print\">a{}</STYLE>", "<STYLE " + style + " media=\"print\">a{}</STYLE>"},
        // an inline script gets no nonce, so it never runs; scripts come from files,
        // allowed by origin and hash
        {"<script>go()</script>", "<script>go()</script>"},
        {"<script type=module>go()</script>", "<script type=module>go()</script>"},
        {"<script type=\"module\" crossorigin src=\"/assets/a.js\"></script>",
         "<script type=\"module\" crossorigin src=\"/assets/a.js\"></script>"},
        {"<script SRC='/a.js'></script>", "<script SRC='/a.js'></script>"},
        {"<script data-x=\"src=/a.js\">go()</script>", "<script data-x=\"src=/a.js\">go()</script>"},
        // a '>' inside a quoted value does not end the tag
        {"<style title=\"a>b\">p{}</style>", "<style " + style + " title=\"a>b\">p{}</style>"},
        // neither other elements nor what only looks like one
        {"<link rel=\"stylesheet\" href=\"/a.css\"><styles>", "<link rel=\"stylesheet\" href=\"/a.css\"><styles>"},
        {"<!-- <style>x</style> --><p>", "<!-- <style>x</style> --><p>"},
        // a script's text is not markup
        {"<script>var s = '<style>';</script>", "<script>var s = '<style>';</script>"},
        {"<p>no inline content</p>", "<p>no inline content</p>"},
        {"<style", "<style"},  // cut short: left as it is
    };
    for (const auto& [html, marked] : cases) EXPECT_EQ(packer::add_nonce_placeholders(html), marked) << html;
}

}  // namespace
