#pragma once
// Reads the TIFF structure EXIF holds. Its offsets come from the file, so
// every read is checked against the bytes: one that does not fit reads as
// nothing, never past the end.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace lke {

struct TiffEntry {
    std::size_t at = 0;  // of the 12-byte entry
    std::uint32_t tag = 0, type = 0, count = 0;
    // where its value lies (inline or not); fits is false when the entry
    // names a type we do not know or a value that lies outside the bytes
    std::size_t value_at = 0, value_bytes = 0;
    bool fits = false;
};

class TiffView {
public:
    explicit TiffView(std::string_view bytes);

    // "II" or "MM", then 42.
    bool valid() const { return valid_; }
    bool little_endian() const { return little_; }
    std::size_t size() const { return d_.size(); }
    bool fits(std::size_t at, std::size_t n) const { return at <= d_.size() && n <= d_.size() - at; }

    // 0 where the bytes do not fit.
    std::uint32_t u16(std::size_t at) const;
    std::uint32_t u32(std::size_t at) const;

    std::size_t first_ifd() const { return u32(4); }
    // The IFD at offset: its entries, or nothing when its table does not fit.
    std::optional<std::vector<TiffEntry>> ifd(std::size_t offset) const;
    // The bytes of the IFD's table at offset: count, entries and the link to the next IFD.
    std::size_t ifd_bytes(std::size_t offset) const { return 2 + static_cast<std::size_t>(u16(offset)) * 12 + 4; }
    // Where the link to the next IFD lies.
    std::size_t next_link(std::size_t offset) const { return offset + 2 + static_cast<std::size_t>(u16(offset)) * 12; }

    // The one whole number an entry holds (a SHORT or a LONG, count 1), or nothing.
    std::optional<std::uint32_t> number(const TiffEntry& e) const;
    // Where the IFD an entry points at lies (a LONG or an IFD, count 1), or nothing.
    std::optional<std::size_t> pointer(const TiffEntry& e) const;

private:
    std::string_view d_;
    bool little_ = false, valid_ = false;
};

}  // namespace lke
