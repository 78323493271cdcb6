/*
 * Answers page requests from compressed files held in memory. serve_page_file turns an address
 * into candidate keys, looks them up by perfect hash, decompresses the first usable entry and, for
 * an HTML file, fills in nonces and builds the policy header that names them. Body and header are
 * made in one pass and must go out together, since a nonce counts only when both carry it. The
 * tables are only read, and decoder and buffers belong to one call, so nothing carries over
 * between requests.
 */
#include "shell/page_files.h"

#include <brotli/decode.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>

#include "platform/result.h"
#include "platform/system_error.h"

namespace shell {

// The path's hash picks a bucket, and the bucket's displacement pair picks the slot: with 5 pairs,
// bucket 12 uses pair 2. Both steps take a remainder, so an empty table would divide by zero;
// callers test for that first.
std::size_t PerfectHash::slot(std::string_view path, std::size_t size) const {
    const PathHashes h = path_hashes(path, key);
    return displaced_slot(h, displacements[h.bucket % displacements.size()], size);
}

const PageFile* AssetTable::find(std::string_view path) const {
    if (files.empty() || file_index.displacements.empty()) return nullptr;
    const PageFile& entry = files[file_index.slot(path, files.size())];
    // Every path hashes to some slot, even one that was never stored, so only this comparison
    // tells a hit from another file's entry. The pointer leads into the table and is valid as long
    // as the table's entries are.
    return entry.path == path ? &entry : nullptr;
}

std::vector<PolicyHash> AssetTable::policy_hashes(std::string_view path) const {
    std::vector<PolicyHash> all(global_hashes.begin(), global_hashes.end());
    if (!pages.empty() && !page_index.displacements.empty()) {
        const PageHashes& page = pages[page_index.slot(path, pages.size())];
        // A page without hashes of its own lands on another page's slot; the comparison then
        // leaves just the global hashes.
        if (page.path == path) all.insert(all.end(), page.hashes.begin(), page.hashes.end());
    }
    return all;
}

namespace {

// Lets the unique_ptr below free the decoder on each early return.
struct DecoderFree {
    void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

// Reads the stream through small windows, so a file is held only once, in the
// answer. A stream that is cut short, damaged or followed by stray bytes gives
// nothing.
std::optional<std::string> decompress(std::string_view data) {
    constexpr std::size_t window = 4096;
    std::unique_ptr<BrotliDecoderState, DecoderFree> decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder) return std::nullopt;
    std::string out;
    // The compressed size is only a starting guess; the string grows beyond it when needed.
    out.reserve(data.size());
    std::array<std::uint8_t, window> buffer;
    std::size_t offset = 0;
    for (;;) {
        // The last window is shorter: a stream of 10000 bytes goes in as 4096, 4096 and 1808.
        const std::size_t length = std::min(window, data.size() - offset);
        const auto* next_in = reinterpret_cast<const std::uint8_t*>(data.data() + offset);
        std::size_t avail_in = length;
        BrotliDecoderResult result;
        // One input window can expand to many output buffers, so the decoder is drained before
        // more input is read. It advances next_in and avail_in itself, which is why only the
        // output side is reset on each turn.
        do {
            std::uint8_t* next_out = buffer.data();
            std::size_t avail_out = buffer.size();
            result = BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
            out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - avail_out);
        } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
        // Input the decoder left unread is not counted, so after success an offset short of the
        // end reveals bytes behind the stream.
        offset += length - avail_in;
        if (result == BROTLI_DECODER_RESULT_SUCCESS) {
            if (offset != data.size()) return std::nullopt;
            return out;
        }
        // Here the decoder wants more input. If none is left the stream was cut short; this also
        // ends the loop for empty data.
        if (result == BROTLI_DECODER_RESULT_ERROR || offset == data.size()) return std::nullopt;
    }
}

// Gives -1 for anything but a hex digit, so percent_decode can check both digits before combining
// them.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%XX" escapes become their bytes; a '%' without two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text. "a%20b" gives "a b" (2 * 16 + 0 = 32), while "50%"
        // and "%zz" are copied unchanged. Decoding is a single pass, so "%2541" becomes "%41" and
        // not "A".
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// ---- content types --------------------------------------------------------

bool starts_with_bytes(std::string_view data, std::size_t at, std::string_view magic) {
    // The size test comes first because substr throws when its start lies past the end.
    return data.size() >= at + magic.size() && data.substr(at, magic.size()) == magic;
}

// Pictures and videos known by their first bytes.
std::optional<std::string_view> type_by_signature(std::string_view d) {
    using namespace std::string_view_literals;
    // The sv suffix keeps the full length of each literal; as plain C strings, those with zero
    // bytes would end early.
    if (starts_with_bytes(d, 0, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
    if (starts_with_bytes(d, 0, "\xff\xd8\xff"sv)) return "image/jpeg";
    if (starts_with_bytes(d, 0, "GIF87a"sv) || starts_with_bytes(d, 0, "GIF89a"sv)) return "image/gif";
    // RIFF is a shared container: bytes 4 to 7 hold a size and the form name follows at 8. Other
    // forms, such as WAV sound, match nothing below and are typed by extension.
    if (starts_with_bytes(d, 0, "RIFF"sv)) {
        if (starts_with_bytes(d, 8, "WEBP"sv)) return "image/webp";
        if (starts_with_bytes(d, 8, "AVI "sv)) return "video/x-msvideo";
    }
    if (starts_with_bytes(d, 0, "II*\0"sv) || starts_with_bytes(d, 0, "MM\0*"sv)) return "image/tiff";
    if (starts_with_bytes(d, 0, "\0\0\1\0"sv) && d.size() > 6) return "image/vnd.microsoft.icon";
    // Two letters alone could begin an ordinary text, so the 14-byte file header must be there
    // with its four reserved bytes at zero.
    if (starts_with_bytes(d, 0, "BM"sv) && d.size() >= 14 && d.substr(6, 4) == "\0\0\0\0"sv) return "image/bmp";
    // The first four bytes are the box length, so the mark sits at 4 and the major brand at 8.
    // Brands not listed here count as MP4 video.
    if (starts_with_bytes(d, 4, "ftyp"sv) && d.size() >= 12) {
        const std::string_view brand = d.substr(8, 4);
        if (brand == "avif" || brand == "avis") return "image/avif";
        if (brand == "heic" || brand == "heix" || brand == "mif1") return "image/heif";
        if (brand == "qt  ") return "video/quicktime";
        if (brand == "M4A " || brand == "M4B " || brand == "M4P ") return std::nullopt;  // sound: by extension
        return "video/mp4";
    }
    // Matroska and WebM share this mark; the document type near the start tells them apart, so a
    // short prefix is searched.
    if (starts_with_bytes(d, 0, "\x1a\x45\xdf\xa3"sv))
        return d.substr(0, 64).find("webm") != std::string_view::npos ? "video/webm" : "video/x-matroska";
    return std::nullopt;
}

std::string_view type_by_extension(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    // Only the last path segment is examined, so a dot in a folder name does not count. A name
    // without a dot is taken for a page address such as "/settings".
    if (dot == std::string_view::npos) return "text/html";
    std::string ext(name.substr(dot + 1));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    static constexpr std::pair<std::string_view, std::string_view> types[] = {
        {"html", "text/html"},       {"htm", "text/html"},          {"js", "text/javascript"},
        {"mjs", "text/javascript"},  {"css", "text/css"},           {"svg", "image/svg+xml"},
        {"json", "application/json"}, {"map", "application/json"},  {"png", "image/png"},
        {"webp", "image/webp"},      {"jpg", "image/jpeg"},         {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},        {"avif", "image/avif"},        {"ico", "image/vnd.microsoft.icon"},
        {"mp4", "video/mp4"},        {"webm", "video/webm"},        {"mp3", "audio/mpeg"},
        {"wav", "audio/wav"},        {"ogg", "audio/ogg"},          {"txt", "text/plain"},
        {"xml", "application/xml"},  {"woff", "font/woff"},         {"woff2", "font/woff2"},
        {"ttf", "font/ttf"},         {"otf", "font/otf"},           {"wasm", "application/wasm"},
    };
    for (const auto& [e, type] : types)
        if (e == ext) return type;
    return "application/octet-stream";
}

std::string content_type(std::string_view requested, std::string_view bytes) {
    // SVG is text without a signature in the list above, so its name decides. For other names the
    // bytes win over the extension: a PNG stored as "a.jpg" is sent as image/png.
    if (!ends_with(requested, ".svg"))
        if (auto type = type_by_signature(bytes)) return std::string(*type);
    return std::string(type_by_extension(requested));
}

// ---- the policy -----------------------------------------------------------

struct Directive {
    std::string name;
    std::vector<std::string> sources;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_space(text[i])) ++i;
        const std::size_t start = i;
        while (i < text.size() && !is_space(text[i])) ++i;
        // Trailing blanks leave start at the end of the text, and this test keeps them from adding
        // an empty word.
        if (i > start) words.emplace_back(text.substr(start, i - start));
    }
    return words;
}

std::vector<Directive> parse_policy(std::string_view text) {
    std::vector<Directive> directives;
    while (!text.empty()) {
        const std::size_t semicolon = text.find(';');
        auto words = split_words(text.substr(0, semicolon));
        // Empty parts, as in "a;;b" or after a final semicolon, yield no directive.
        if (!words.empty()) {
            Directive d{std::move(words.front()), {}};
            // The first word was moved into the name above, so the sources start at the second.
            d.sources.assign(std::make_move_iterator(words.begin() + 1), std::make_move_iterator(words.end()));
            directives.push_back(std::move(d));
        }
        if (semicolon == std::string_view::npos) break;
        text.remove_prefix(semicolon + 1);
    }
    return directives;
}

// Joins what parse_policy split, with runs of white space reduced to single blanks.
std::string write_policy(const std::vector<Directive>& directives) {
    std::string text;
    for (const auto& d : directives) {
        if (!text.empty()) text += "; ";
        text += d.name;
        for (const auto& s : d.sources) text += ' ' + s;
    }
    return text;
}

lk::Result<std::uint64_t> random_u64() {
    std::uint64_t value = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(&value);
    std::size_t got = 0;
    while (got < sizeof value) {
        // getrandom may be interrupted by a signal or deliver fewer bytes than asked, so the loop
        // continues from what has arrived.
        const ssize_t n = getrandom(bytes + got, sizeof value - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return lk::err(lk::last_os_error_text());
        }
        got += static_cast<std::size_t>(n);
    }
    return value;
}

// Replaces every placeholder in the page with a nonce of its own; answers them in order.
lk::Result<std::vector<std::string>> place_nonces(std::string& page, std::string_view placeholder) {
    std::vector<std::string> nonces;
    std::size_t at = 0;
    while ((at = page.find(placeholder, at)) != std::string::npos) {
        auto number = random_u64();
        // The page may already be partly rewritten at this point; serve_page_file then drops it
        // and answers with a failure.
        if (!number) return lk::err(number.error());
        nonces.push_back(std::to_string(*number));
        page.replace(at, placeholder.size(), nonces.back());
        // The search resumes behind the inserted digits, so they are not scanned again.
        at += nonces.back().size();
    }
    return nonces;
}

// Rewrites the page in place and returns the header text that fits it. With "default-src 'self'"
// configured and one script hash, the result is "default-src 'self'; script-src 'self' " followed
// by the hash.
lk::Result<std::string> page_policy(std::string_view configured, std::string& page,
                                    const std::vector<PolicyHash>& hashes) {
    auto directives = parse_policy(configured);
    struct Kind {
        HashKind kind;
        std::string_view placeholder;
        std::string_view directive;
    };
    for (const Kind& k : {Kind{HashKind::script, script_nonce_placeholder, "script-src"},
                          Kind{HashKind::style, style_nonce_placeholder, "style-src"}}) {
        auto nonces = place_nonces(page, k.placeholder);
        if (!nonces) return lk::err(nonces.error());
        std::vector<std::string_view> sources;
        for (const auto& h : hashes)
            if (h.kind == k.kind) sources.push_back(h.source);
        // With nothing to add, the directive stays as configured. Creating it here would stop
        // default-src from governing that kind of content.
        if (nonces->empty() && sources.empty()) continue;

        auto it = std::find_if(directives.begin(), directives.end(),
                               [&](const Directive& d) { return d.name == k.directive; });
        if (it == directives.end()) it = directives.insert(directives.end(), Directive{std::string(k.directive), {}});
        // A newly made directive replaces the default-src fallback, so without 'self' the page's
        // own script and style files would no longer load.
        if (std::find(it->sources.begin(), it->sources.end(), "'self'") == it->sources.end())
            it->sources.emplace_back("'self'");
        for (const auto& n : *nonces) it->sources.push_back("'nonce-" + n + "'");
        for (auto s : sources) it->sources.emplace_back(s);
    }
    return write_policy(directives);
}

PageResponse plain_failure(std::string text) {
    return PageResponse{500, "text/plain", {}, std::move(text)};
}

}  // namespace

std::optional<std::string> read_page_file(const AssetTable& table, std::string_view path) {
    const PageFile* entry = table.find(path);
    if (!entry) return std::nullopt;
    return decompress(entry->data);
}

PageResponse serve_page_file(const AssetTable& table, std::string_view configured_policy,
                             std::string_view url_path, std::string_view own_origin) {
    // The slash goes before decoding, so an escaped "%2F" at the end is kept. "/" becomes empty
    // and leads to index.html.
    if (!url_path.empty() && url_path.back() == '/') url_path.remove_suffix(1);
    std::string path = percent_decode(url_path);
    if (path.empty()) path = "index.html";
    else if (path.front() == '/') path.erase(0, 1);

    // "/docs/" tries "/docs", "/docs.html", "/docs/index.html" and then the start page, so
    // addresses known only to the page's own router still get an answer.
    const std::string tries[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
    const PageFile* hit = nullptr;
    std::string body;
    for (const auto& key : tries) {
        const PageFile* entry = table.find(key);
        if (!entry) continue;
        auto bytes = decompress(entry->data);
        if (!bytes) continue;  // a damaged entry counts as missing
        hit = entry;
        body = std::move(*bytes);
        break;
    }
    // Reached only when even the start page is absent or does not decompress.
    if (!hit) return plain_failure("asset not found: " + path);

    PageResponse response;
    response.status = 200;
    // Tests the file found, not the address: "/docs" may be answered by "/docs.html", and the
    // page's hashes are stored under that name.
    if (ends_with(hit->path, ".html")) {
        auto policy = page_policy(configured_policy, body, table.policy_hashes(hit->path));
        if (!policy) return plain_failure("could not make a nonce: " + policy.error());
        response.headers.emplace_back("Content-Security-Policy", std::move(*policy));
    }
    // Reads the body, so it must come before the move below.
    response.content_type = content_type(path, body);
    response.headers.emplace_back("Access-Control-Allow-Origin", std::string(own_origin));
    response.body = std::move(body);
    return response;
}

}  // namespace shell
