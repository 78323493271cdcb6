#include "media/xmp_edit.h"

#include <string_view>
#include <vector>

namespace lke {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// XML names are lenient here: anything up to a space or a character that ends one.
bool ends_name(char c) { return is_space(c) || c == '/' || c == '>' || c == '=' || c == '<' || c == '"' || c == '\''; }

// prefix:GPS... with any letter case of GPS; namespace declarations are never taken out.
bool is_location(std::string_view name) {
    const auto colon = name.find(':');
    if (colon == 0 || colon == std::string_view::npos || name.substr(0, colon) == "xmlns") return false;
    const std::string_view local = name.substr(colon + 1);
    return local.size() >= 3 && (local[0] | 0x20) == 'g' && (local[1] | 0x20) == 'p' && (local[2] | 0x20) == 's';
}

struct Span {
    std::size_t begin, end;
};

class Scanner {
public:
    explicit Scanner(std::string_view xml) : x_(xml) {}

    // The spans to take out, in order, or false when the XML is not well-formed.
    bool scan(std::vector<Span>& out) {
        std::vector<std::string_view> open;  // names of the elements we are in
        std::size_t removing_from = 0, removing_depth = 0;
        bool removing = false;
        while (at_ < x_.size()) {
            const std::size_t lt = x_.find('<', at_);
            if (lt == std::string_view::npos) break;
            at_ = lt;
            if (starts("<!--")) {
                if (!skip_past("-->", 4)) return false;
            } else if (starts("<![CDATA[")) {
                if (!skip_past("]]>", 9)) return false;
            } else if (starts("<?")) {
                if (!skip_past("?>", 2)) return false;
            } else if (starts("<!")) {
                return false;  // XMP has no document type
            } else if (starts("</")) {
                at_ += 2;
                const std::string_view name = read_name();
                skip_spaces();
                if (!take('>') || open.empty() || open.back() != name) return false;
                open.pop_back();
                if (removing && open.size() == removing_depth) {
                    out.push_back({removing_from, at_});
                    removing = false;
                }
            } else {
                ++at_;
                const std::string_view name = read_name();
                if (name.empty()) return false;
                const bool location = !removing && is_location(name);
                bool empty = false;
                if (!read_attributes(empty, removing || location ? nullptr : &out)) return false;
                if (location && empty) {
                    out.push_back({lt, at_});
                } else if (!empty) {
                    if (location) {
                        removing = true;
                        removing_from = lt;
                        removing_depth = open.size();
                    }
                    open.push_back(name);
                }
            }
        }
        return open.empty();
    }

private:
    bool starts(std::string_view s) const { return x_.substr(at_, s.size()) == s; }
    bool take(char c) {
        if (at_ >= x_.size() || x_[at_] != c) return false;
        ++at_;
        return true;
    }
    void skip_spaces() {
        while (at_ < x_.size() && is_space(x_[at_])) ++at_;
    }
    bool skip_past(std::string_view end, std::size_t opening) {
        const std::size_t found = x_.find(end, at_ + opening);
        if (found == std::string_view::npos) return false;
        at_ = found + end.size();
        return true;
    }
    std::string_view read_name() {
        const std::size_t from = at_;
        while (at_ < x_.size() && !ends_name(x_[at_])) ++at_;
        return x_.substr(from, at_ - from);
    }
    // The attributes up to the end of a start tag; location ones become spans
    // (with the space before them) when spans is given.
    bool read_attributes(bool& empty, std::vector<Span>* spans) {
        for (;;) {
            const std::size_t space = at_;
            skip_spaces();
            if (take('>')) return true;
            if (take('/')) {
                empty = true;
                return take('>');
            }
            if (at_ == space) return false;  // attributes are set apart by spaces
            const std::string_view name = read_name();
            skip_spaces();
            if (name.empty() || !take('=')) return false;
            skip_spaces();
            if (at_ >= x_.size() || (x_[at_] != '"' && x_[at_] != '\'')) return false;
            const std::size_t close = x_.find(x_[at_], at_ + 1);
            if (close == std::string_view::npos) return false;
            at_ = close + 1;
            if (spans && is_location(name)) spans->push_back({space, at_});
        }
    }

    std::string_view x_;
    std::size_t at_ = 0;
};

}  // namespace

XmpEdit clean_xmp(std::string& xmp) {
    std::vector<Span> spans;
    if (!Scanner(xmp).scan(spans)) return {false, false};
    if (spans.empty()) return {};
    std::string out;
    out.reserve(xmp.size());
    std::size_t from = 0;
    for (const Span& s : spans) {
        out.append(xmp, from, s.begin - from);
        from = s.end;
    }
    out.append(xmp, from);
    xmp = std::move(out);
    return {true, true};
}

}  // namespace lke
