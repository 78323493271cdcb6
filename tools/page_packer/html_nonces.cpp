/*
 * Copies an HTML text and inserts a nonce attribute with the shell's placeholder into the start
 * tags of style elements. A single forward scan takes comments whole, then script and style
 * elements, then single characters. The text inside both kinds of element is copied without being
 * scanned for tags, so markup in a script's string is left alone. Apart from the inserted
 * attributes the output equals the input, even when that is cut off within a tag.
 */
#include "tools/page_packer/html_nonces.h"

#include <vector>

#include "shell/page_files.h"

namespace packer {

namespace {

// Folds ASCII letters only and ignores the locale, as HTML does for tag names.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ci(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

std::size_t find_ci(std::string_view text, std::string_view what, std::size_t from) {
    // Adding on the left avoids an unsigned subtraction that would wrap when the text is shorter
    // than what is sought.
    for (std::size_t i = from; i + what.size() <= text.size(); ++i)
        if (equals_ci(text.substr(i, what.size()), what)) return i;
    return std::string_view::npos;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The end ('>') of the tag whose attributes start at `from`, skipping quoted values.
std::size_t tag_end(std::string_view html, std::size_t from) {
    // Holds the character that opened the value, so an apostrophe inside double quotes does not
    // close it.
    char quote = 0;
    for (std::size_t i = from; i < html.size(); ++i) {
        const char c = html[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i;
        }
    }
    return std::string_view::npos;
}

}  // namespace

std::string add_nonce_placeholders(std::string_view html) {
    std::string out;
    out.reserve(html.size() + 64);
    std::size_t i = 0;
    while (i < html.size()) {
        if (html.substr(i, 4) == "<!--") {
            const std::size_t close = html.find("-->", i + 4);
            // An unclosed comment extends to the end of the text.
            const std::size_t end = close == std::string_view::npos ? html.size() : close + 3;
            out.append(html.substr(i, end - i));
            i = end;
            continue;
        }
        if (html[i] == '<') {
            std::string_view element;
            for (std::string_view name : {std::string_view("script"), std::string_view("style")}) {
                const std::size_t after = i + 1 + name.size();
                // The name must be followed by a character that ends it, so "styles" does not pass
                // for "style". The length test comes first to keep html[after] in range.
                if (after < html.size() && equals_ci(html.substr(i + 1, name.size()), name) &&
                    (is_space(html[after]) || html[after] == '>' || html[after] == '/'))
                    element = name;
            }
            if (!element.empty()) {
                const std::size_t name_end = i + 1 + element.size();
                const std::size_t end = tag_end(html, name_end);
                // Nothing of this tag has been written yet, so the append after the loop can copy
                // it from i onwards unchanged.
                if (end == std::string_view::npos) break;
                const std::string_view attrs = html.substr(name_end, end - name_end);
                // The name is copied from the page, not from element, which keeps its spelling, as
                // in "STYLE". The nonce then goes before the existing attributes.
                out.append(html.substr(i, name_end - i));
                if (element == "style") out.append(" nonce=\"").append(shell::style_nonce_placeholder).append("\"");
                out.append(attrs).append(">");
                // the element's text is not markup: copy it up to its end tag
                std::size_t close = find_ci(html, std::string("</").append(element), end + 1);
                if (close == std::string_view::npos) close = html.size();
                out.append(html.substr(end + 1, close - end - 1));
                // The scan resumes at the end tag, which cannot match as a start tag because of
                // its slash and is copied character by character.
                i = close;
                continue;
            }
        }
        out += html[i++];
    }
    if (i < html.size()) out.append(html.substr(i));
    return out;
}

}  // namespace packer
