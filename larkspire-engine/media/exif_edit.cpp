#include "media/exif_edit.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <vector>

#include "media/tiff_view.h"

namespace lke {

namespace {

constexpr std::uint16_t kOrientation = 0x0112, kExifIfd = 0x8769, kGpsIfd = 0x8825;
constexpr std::uint16_t kThumbOffset = 0x0201, kThumbLength = 0x0202;
constexpr std::uint16_t kPixelWidth = 0xA002, kPixelHeight = 0xA003;

struct Range {
    std::size_t at, bytes;
    bool overlaps(const Range& o) const { return at < o.at + o.bytes && o.at < at + bytes; }
};

// Writes into the TIFF bytes in their byte order; nothing lands outside them.
class TiffWriter {
public:
    TiffWriter(std::string& d, bool little) : d_(d), little_(little) {}
    void put16(std::size_t at, std::uint32_t v) {
        if (!fits(at, 2)) return;
        d_[at + (little_ ? 0 : 1)] = static_cast<char>(v);
        d_[at + (little_ ? 1 : 0)] = static_cast<char>(v >> 8);
    }
    void put32(std::size_t at, std::uint32_t v) {
        put16(at + (little_ ? 0 : 2), v & 0xFFFF);
        put16(at + (little_ ? 2 : 0), v >> 16);
    }
    void wipe(const Range& r) {
        if (fits(r.at, r.bytes)) std::memset(d_.data() + r.at, 0, r.bytes);
    }
    // Rewrites the IFD table at offset with only the given entries and no next IFD;
    // the bytes it no longer needs are zeroed.
    void rewrite_ifd(std::size_t offset, std::size_t table_bytes, const std::vector<TiffEntry>& kept) {
        if (!fits(offset, table_bytes) || table_bytes < 2 + kept.size() * 12 + 4) return;
        std::string table(table_bytes, '\0');
        for (std::size_t i = 0; i < kept.size(); ++i) table.replace(2 + i * 12, 12, d_, kept[i].at, 12);
        d_.replace(offset, table_bytes, table);
        put16(offset, static_cast<std::uint32_t>(kept.size()));
    }

private:
    bool fits(std::size_t at, std::size_t n) const { return at <= d_.size() && n <= d_.size() - at; }
    std::string& d_;
    bool little_;
};

}  // namespace

std::string_view exif_tiff(std::string_view data) {
    if (data.size() >= 6 && data.substr(0, 6) == std::string_view("Exif\0\0", 6)) data.remove_prefix(6);
    return data;
}

ExifEdit clean_exif(std::string& tiff, bool turned) {
    const ExifEdit unreadable{false, false, false};
    ExifEdit edit;
    const TiffView t(tiff);
    const std::size_t first = t.valid() ? t.first_ifd() : 0;
    const auto ifd0 = t.valid() ? t.ifd(first) : std::nullopt;
    if (!ifd0) return unreadable;

    // Everything is worked out before a byte changes: a wipe that would reach
    // a table that stays means the structure's parts overlap, and such a
    // structure is not followed further.
    const std::size_t ifd0_bytes = t.ifd_bytes(first);
    std::vector<Range> keep = {{0, 8}, {first, ifd0_bytes}}, wipe;
    std::size_t tables_read = ifd0_bytes;
    auto read_ifd = [&](std::size_t at) -> std::optional<std::vector<TiffEntry>> {
        auto entries = t.ifd(at);
        // tables that do not overlap add up to no more than the bytes: this bounds the work
        if (entries) tables_read += t.ifd_bytes(at);
        return tables_read <= t.size() ? entries : std::nullopt;
        return entries;
    };
    auto wipe_ifd = [&](std::size_t at, const std::vector<TiffEntry>& entries) {
        wipe.push_back({at, t.ifd_bytes(at)});
        for (const TiffEntry& e : entries)
            if (e.fits && e.value_bytes > 4) wipe.push_back({e.value_at, e.value_bytes});
    };

    const TiffEntry* orientation = nullptr;
    for (const TiffEntry& e : *ifd0)
        if (e.tag == kOrientation && e.type == 3 && e.count == 1) orientation = &e;
    const std::uint32_t turn = orientation ? t.u16(orientation->value_at) : 1;
    const bool reset = turned && turn != 1, swap_sides = reset && turn >= 5 && turn <= 8;

    // the picture's own sizes, which follow its turn
    std::optional<std::vector<TiffEntry>> exif;
    for (const TiffEntry& e : *ifd0) {
        if (e.tag != kExifIfd) continue;
        // a broken link to it is left alone
        if (auto at = t.pointer(e); at && (exif = read_ifd(*at))) keep.push_back({*at, t.ifd_bytes(*at)});
        break;
    }
    const TiffEntry *width = nullptr, *height = nullptr;
    if (exif)
        for (const TiffEntry& x : *exif) {
            if (x.tag == kPixelWidth && t.number(x)) width = &x;
            if (x.tag == kPixelHeight && t.number(x)) height = &x;
        }

    // location: every GPS IFD the first one links, each once
    std::set<std::size_t> gps_seen;
    for (const TiffEntry& e : *ifd0) {
        if (e.tag != kGpsIfd) continue;
        edit.had_location = true;
        auto at = t.pointer(e);
        if (!at) return unreadable;
        if (!gps_seen.insert(*at).second) continue;
        auto gps = read_ifd(*at);
        if (!gps) return unreadable;
        wipe_ifd(*at, *gps);
    }

    // the thumbnail's IFD is the one after the first
    if (const std::size_t second = t.u32(t.next_link(first)); second != 0) {
        edit.had_thumbnail = true;
        auto ifd1 = read_ifd(second);
        if (!ifd1) return unreadable;
        wipe_ifd(second, *ifd1);
        std::optional<std::uint32_t> at, length;
        for (const TiffEntry& e : *ifd1) {
            if (e.tag == kThumbOffset) at = t.number(e);
            if (e.tag == kThumbLength) length = t.number(e);
        }
        // a thumbnail cut off by the end of the block is wiped as far as it goes
        if (at && length && *at < t.size()) wipe.push_back({*at, std::min<std::size_t>(*length, t.size() - *at)});
    }

    for (const Range& w : wipe)
        for (const Range& k : keep)
            if (w.overlaps(k)) return unreadable;

    TiffWriter out(tiff, t.little_endian());
    if (reset) out.put16(orientation->value_at, 1);
    if (swap_sides && width && height) {
        const std::uint32_t w = *t.number(*width), h = *t.number(*height);
        auto put = [&](const TiffEntry& x, std::uint32_t v) {
            if (x.type == 4) out.put32(x.value_at, v);
            else if (v <= 0xFFFF) out.put16(x.value_at, v);
        };
        put(*width, h);
        put(*height, w);
    }
    for (const Range& w : wipe) out.wipe(w);
    std::vector<TiffEntry> kept;
    for (const TiffEntry& e : *ifd0)
        if (e.tag != kGpsIfd) kept.push_back(e);
    out.rewrite_ifd(first, ifd0_bytes, kept);
    return edit;
}

}  // namespace lke
