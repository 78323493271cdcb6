#include "media/exif_edit.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace lke {

namespace {

constexpr std::uint16_t kOrientation = 0x0112, kExifIfd = 0x8769, kGpsIfd = 0x8825;
constexpr std::uint16_t kThumbOffset = 0x0201, kThumbLength = 0x0202;
constexpr std::uint16_t kPixelWidth = 0xA002, kPixelHeight = 0xA003;

class Tiff {
public:
    explicit Tiff(std::string& d) : d_(d), little_(d.size() >= 2 && d[0] == 'I') {}
    bool valid() const {
        return d_.size() >= 8 && (d_.compare(0, 2, "II") == 0 || d_.compare(0, 2, "MM") == 0) && u16(2) == 42;
    }
    bool fits(std::size_t at, std::size_t n) const { return at <= d_.size() && n <= d_.size() - at; }
    std::uint32_t u16(std::size_t at) const {
        auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(d_[at + i])); };
        return little_ ? b(0) | b(1) << 8 : b(0) << 8 | b(1);
    }
    std::uint32_t u32(std::size_t at) const {
        return little_ ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
    }
    void put16(std::size_t at, std::uint32_t v) {
        d_[at + (little_ ? 0 : 1)] = static_cast<char>(v);
        d_[at + (little_ ? 1 : 0)] = static_cast<char>(v >> 8);
    }
    void put32(std::size_t at, std::uint32_t v) {
        put16(at + (little_ ? 0 : 2), v & 0xFFFF);
        put16(at + (little_ ? 2 : 0), v >> 16);
    }
    void wipe(std::size_t at, std::size_t n) {
        if (fits(at, n)) std::memset(d_.data() + at, 0, n);
    }
    std::string& d_;
    bool little_;
};

std::size_t type_size(std::uint32_t type) {
    switch (type) {
        case 1: case 2: case 6: case 7: return 1;
        case 3: case 8: return 2;
        case 4: case 9: case 11: case 13: return 4;
        case 5: case 10: case 12: return 8;
        default: return 0;
    }
}

struct Entry {
    std::size_t at;  // of the 12-byte entry
    std::uint32_t tag, type, count;
    std::size_t value_at, value_bytes;  // where its value lies (inline or not)
};

// The entries of the IFD at offset, or false when it does not fit.
bool read_ifd(const Tiff& t, std::size_t offset, std::vector<Entry>& entries) {
    entries.clear();
    if (!t.fits(offset, 2)) return false;
    std::uint32_t n = t.u16(offset);
    if (!t.fits(offset + 2, static_cast<std::size_t>(n) * 12 + 4)) return false;
    for (std::uint32_t i = 0; i < n; ++i) {
        std::size_t at = offset + 2 + static_cast<std::size_t>(i) * 12;
        Entry e{at, t.u16(at), t.u16(at + 2), t.u32(at + 4), at + 8, 0};
        e.value_bytes = type_size(e.type) * e.count;
        if (e.value_bytes > 4) e.value_at = t.u32(at + 8);
        if (e.value_bytes && !t.fits(e.value_at, e.value_bytes)) e.value_bytes = 0;  // a broken value is left alone
        entries.push_back(e);
    }
    return true;
}

std::size_t ifd_bytes(const Tiff& t, std::size_t offset) { return 2 + static_cast<std::size_t>(t.u16(offset)) * 12 + 4; }

// Zeroes an IFD and every value it holds out of line.
void wipe_ifd(Tiff& t, std::size_t offset) {
    std::vector<Entry> entries;
    if (!read_ifd(t, offset, entries)) return;
    for (const Entry& e : entries)
        if (e.value_bytes > 4) t.wipe(e.value_at, e.value_bytes);
    t.wipe(offset, ifd_bytes(t, offset));
}

// Takes one entry out of an IFD: the ones after it move up, the count and the
// link to the next IFD follow.
void unlink_entry(Tiff& t, std::size_t offset, const Entry& e) {
    std::uint32_t n = t.u16(offset);
    std::size_t end = offset + 2 + static_cast<std::size_t>(n) * 12;
    std::uint32_t next = t.u32(end);
    std::memmove(t.d_.data() + e.at, t.d_.data() + e.at + 12, end - e.at - 12);
    t.put16(offset, n - 1);
    t.put32(end - 12, next);
    t.wipe(end - 8, 12);
}

}  // namespace

std::string_view exif_tiff(std::string_view data) {
    if (data.size() >= 6 && data.substr(0, 6) == std::string_view("Exif\0\0", 6)) data.remove_prefix(6);
    return data;
}

ExifEdit clean_exif(std::string& tiff, bool turned) {
    ExifEdit edit;
    Tiff t(tiff);
    std::vector<Entry> ifd0;
    const std::size_t first = t.valid() ? t.u32(4) : 0;
    if (!t.valid() || !read_ifd(t, first, ifd0)) {
        edit.readable = false;
        return edit;
    }
    bool swap_sides = false;
    for (const Entry& e : ifd0)
        if (e.tag == kOrientation && e.type == 3 && e.count == 1) {
            std::uint32_t o = t.u16(e.value_at);
            if (turned && o != 1) {
                swap_sides = o >= 5 && o <= 8;
                t.put16(e.value_at, 1);
            }
        }
    for (const Entry& e : ifd0) {
        if (e.tag == kExifIfd && swap_sides) {
            // the picture's own sizes follow its turn
            std::vector<Entry> exif;
            if (read_ifd(t, t.u32(e.value_at), exif)) {
                const Entry *w = nullptr, *h = nullptr;
                for (const Entry& x : exif) {
                    if (x.tag == kPixelWidth && x.count == 1 && (x.type == 3 || x.type == 4)) w = &x;
                    if (x.tag == kPixelHeight && x.count == 1 && (x.type == 3 || x.type == 4)) h = &x;
                }
                if (w && h) {
                    std::uint32_t wv = w->type == 3 ? t.u16(w->value_at) : t.u32(w->value_at);
                    std::uint32_t hv = h->type == 3 ? t.u16(h->value_at) : t.u32(h->value_at);
                    if (w->type == 3 && hv <= 0xFFFF) t.put16(w->value_at, hv);
                    if (w->type == 4) t.put32(w->value_at, hv);
                    if (h->type == 3 && wv <= 0xFFFF) t.put16(h->value_at, wv);
                    if (h->type == 4) t.put32(h->value_at, wv);
                }
            }
        }
    }
    for (const Entry& e : ifd0)
        if (e.tag == kGpsIfd) {
            edit.had_location = true;
            wipe_ifd(t, t.u32(e.value_at));
            unlink_entry(t, first, e);
            break;
        }
    // the thumbnail's IFD is the one after the first
    const std::size_t link = first + 2 + static_cast<std::size_t>(t.u16(first)) * 12;
    if (std::uint32_t second = t.u32(link); second != 0) {
        edit.had_thumbnail = true;
        std::vector<Entry> ifd1;
        if (read_ifd(t, second, ifd1)) {
            std::uint32_t at = 0, length = 0;
            for (const Entry& e : ifd1) {
                if (e.tag == kThumbOffset) at = t.u32(e.value_at);
                if (e.tag == kThumbLength) length = t.u32(e.value_at);
            }
            if (at && length) t.wipe(at, length);
            wipe_ifd(t, second);
        }
        t.put32(link, 0);
    }
    return edit;
}

}  // namespace lke
