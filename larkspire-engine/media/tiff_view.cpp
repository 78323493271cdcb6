/*
 * Checks the header once in the constructor, then reads numbers and directory entries at offsets
 * the caller supplies. The byte order found there steers u16, on which u32, ifd, number and
 * pointer are built. Entries hold positions instead of copies, so the bytes behind the view must
 * outlive it.
 */
#include "media/tiff_view.h"

namespace lke {

namespace {

std::size_t type_size(std::uint32_t type) {
    switch (type) {
        case 1: case 2: case 6: case 7: return 1;
        case 3: case 8: return 2;
        case 4: case 9: case 11: case 13: return 4;
        case 5: case 10: case 12: return 8;
        default: return 0;
    }
}

}  // namespace

TiffView::TiffView(std::string_view bytes) : d_(bytes) {
    little_ = d_.substr(0, 2) == "II";
    // u16 depends on little_, so the byte order has to be settled before the 42 is read.
    valid_ = d_.size() >= 8 && (little_ || d_.substr(0, 2) == "MM") && u16(2) == 42;
}

std::uint32_t TiffView::u16(std::size_t at) const {
    if (!fits(at, 2)) return 0;
    auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(d_[at + i])); };
    return little_ ? b(0) | b(1) << 8 : b(0) << 8 | b(1);
}

std::uint32_t TiffView::u32(std::size_t at) const {
    if (!fits(at, 4)) return 0;
    return little_ ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
}

std::optional<std::vector<TiffEntry>> TiffView::ifd(std::size_t offset) const {
    // The count must fit before it is used, since u16 gives 0 for absent bytes. Three entries need
    // 2 + 36 + 4 = 42 bytes.
    if (!fits(offset, 2) || !fits(offset, ifd_bytes(offset))) return std::nullopt;
    const std::uint32_t n = u16(offset);
    std::vector<TiffEntry> entries;
    entries.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        TiffEntry e;
        e.at = offset + 2 + static_cast<std::size_t>(i) * 12;
        e.tag = u16(e.at);
        e.type = u16(e.at + 2);
        e.count = u32(e.at + 4);
        e.value_bytes = type_size(e.type) * e.count;  // at most 8 × (2^32 − 1): no overflow
        // Up to 4 bytes sit in the entry itself: two SHORTs stay inline, three take 6 bytes and
        // are reached through an offset.
        e.value_at = e.value_bytes > 4 ? u32(e.at + 8) : e.at + 8;
        e.fits = type_size(e.type) != 0 && fits(e.value_at, e.value_bytes);
        entries.push_back(e);
    }
    return entries;
}

std::optional<std::uint32_t> TiffView::number(const TiffEntry& e) const {
    if (e.count != 1 || !e.fits) return std::nullopt;
    if (e.type == 3) return u16(e.value_at);
    if (e.type == 4) return u32(e.value_at);
    return std::nullopt;
}

std::optional<std::size_t> TiffView::pointer(const TiffEntry& e) const {
    if (e.count != 1 || !e.fits || (e.type != 4 && e.type != 13)) return std::nullopt;
    return u32(e.value_at);
}

}  // namespace lke
