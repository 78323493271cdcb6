#include <gtest/gtest.h>

#include <string>

#include "shell/page_files.h"
#include "tools/page_packer/html_nonces.h"

namespace {

TEST(NoncePlaceholders, MarkStyleElementsAndInlineScriptsOnly) {
    const std::string style = "nonce=\"" + std::string(shell::style_nonce_placeholder) + "\"";
    const std::string script = "nonce=\"" + std::string(shell::script_nonce_placeholder) + "\"";
    const std::pair<std::string, std::string> cases[] = {
        {"<style>a{}</style>", "<style " + style + ">a{}</style>"},
        {"<STYLE media=\"print\">a{}</STYLE>", "<STYLE " + style + " media=\"print\">a{}</STYLE>"},
        {"<script>go()</script>", "<script " + script + ">go()</script>"},
        {"<script type=module>go()</script>", "<script " + script + " type=module>go()</script>"},
        // scripts from a file are allowed by origin and hash
        {"<script type=\"module\" crossorigin src=\"/assets/a.js\"></script>",
         "<script type=\"module\" crossorigin src=\"/assets/a.js\"></script>"},
        {"<script SRC='/a.js'></script>", "<script SRC='/a.js'></script>"},
        // "src" inside another attribute's value is not a src attribute
        {"<script data-x=\"src=/a.js\">go()</script>", "<script " + script + " data-x=\"src=/a.js\">go()</script>"},
        // a '>' inside a quoted value does not end the tag
        {"<style title=\"a>b\">p{}</style>", "<style " + style + " title=\"a>b\">p{}</style>"},
        // neither other elements nor what only looks like one
        {"<link rel=\"stylesheet\" href=\"/a.css\"><styles>", "<link rel=\"stylesheet\" href=\"/a.css\"><styles>"},
        {"<!-- <style>x</style> --><p>", "<!-- <style>x</style> --><p>"},
        {"<script>var s = '<style>';</script>", "<script " + script + ">var s = '<style>';</script>"},
        {"<p>no inline content</p>", "<p>no inline content</p>"},
        {"<style", "<style"},  // cut short: left as it is
    };
    for (const auto& [html, marked] : cases) EXPECT_EQ(packer::add_nonce_placeholders(html), marked) << html;
}

}  // namespace
