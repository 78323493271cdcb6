#include "media/sound_length.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <string>
#include <system_error>


namespace lke {

namespace {

using Bytes = std::string;

std::uint32_t le32(const Bytes& b, std::size_t at) {
    auto u = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i])); };
    return u(0) | u(1) << 8 | u(2) << 16 | u(3) << 24;
}
std::uint32_t be32(const Bytes& b, std::size_t at) {
    auto u = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i])); };
    return u(0) << 24 | u(1) << 16 | u(2) << 8 | u(3);
}
std::uint64_t le64(const Bytes& b, std::size_t at) {
    return le32(b, at) | static_cast<std::uint64_t>(le32(b, at + 4)) << 32;
}
unsigned byte_at(const Bytes& b, std::size_t at) { return static_cast<unsigned char>(b[at]); }

// Reads n bytes at an offset ("" when the file is shorter).
Bytes bytes_at(const std::filesystem::path& path, std::uint64_t offset, std::size_t n) {
    std::ifstream in(path, std::ios::binary);
    if (!in.seekg(static_cast<std::streamoff>(offset))) return {};
    Bytes b(n, '\0');
    in.read(b.data(), static_cast<std::streamsize>(n));
    return in.gcount() == static_cast<std::streamsize>(n) ? b : Bytes{};
}

std::uint64_t size_of(const std::filesystem::path& path) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : size;
}

// WAV: the data chunk's size in the header over the bytes of one sample frame
// (RF64 keeps the size in its ds64 chunk; RIFX is big-endian). A size of all
// ones is what a writer that could not go back (ffmpeg to a pipe, a streaming
// recorder) leaves: the length is not known, and the sound runs to the end.
std::optional<long long> wav_frames(const std::filesystem::path& path) {
    Bytes head = bytes_at(path, 0, 12);
    if (head.empty()) return std::nullopt;
    const bool big = head.compare(0, 4, "RIFX") == 0, rf64 = head.compare(0, 4, "RF64") == 0;
    auto size32 = [&](const Bytes& b, std::size_t at) { return big ? be32(b, at) : le32(b, at); };
    std::uint64_t at = 12, data_bytes = 0, ds64_data = 0;
    unsigned block_align = 0;
    const std::uint64_t end = size_of(path);
    for (int chunks = 0; chunks < 1000 && at + 8 <= end; ++chunks) {
        Bytes chunk = bytes_at(path, at, 8);
        if (chunk.empty()) break;
        const std::uint64_t size = size32(chunk, 4);
        if (chunk.compare(0, 4, "ds64") == 0) {
            Bytes ds = bytes_at(path, at + 8, 16);
            if (!ds.empty()) ds64_data = le64(ds, 8);
        } else if (chunk.compare(0, 4, "fmt ") == 0) {
            Bytes fmt = bytes_at(path, at + 8, 14);
            if (!fmt.empty()) block_align = big ? (byte_at(fmt, 12) << 8 | byte_at(fmt, 13)) : (byte_at(fmt, 12) | byte_at(fmt, 13) << 8);
        } else if (chunk.compare(0, 4, "data") == 0) {
            data_bytes = rf64 && size == 0xFFFFFFFF ? ds64_data : size;
            if (data_bytes == 0xFFFFFFFF || data_bytes == ~std::uint64_t{0}) return std::nullopt;
            break;
        }
        at += 8 + size + (size & 1);
    }
    if (data_bytes == 0 || block_align == 0) return std::nullopt;
    return static_cast<long long>(data_bytes / block_align);
}

// FLAC: the total in STREAMINFO, the first metadata block (0: not known).
std::optional<long long> flac_frames(const std::filesystem::path& path) {
    Bytes info = bytes_at(path, 0, 26);
    if (info.empty() || info.compare(0, 4, "fLaC") != 0 || (byte_at(info, 4) & 0x7F) != 0) return std::nullopt;
    std::uint64_t total = byte_at(info, 21) & 0x0F;
    for (int i = 22; i < 26; ++i) total = total << 8 | byte_at(info, i);
    if (total == 0) return std::nullopt;
    return static_cast<long long>(total);
}

// MP3: the frame count of the Xing or Info header in the first frame, less the
// encoder's delay and padding where a LAME tag gives them.
DeclaredLength mp3_length(const std::filesystem::path& path) {
    Bytes id3 = bytes_at(path, 0, 10);
    std::uint64_t at = 0;
    if (!id3.empty() && id3.compare(0, 3, "ID3") == 0) {
        at = 10 + ((byte_at(id3, 6) & 0x7F) << 21 | (byte_at(id3, 7) & 0x7F) << 14 | (byte_at(id3, 8) & 0x7F) << 7 |
                   (byte_at(id3, 9) & 0x7F));
        if (byte_at(id3, 5) & 0x10) at += 10;  // a footer
    }
    Bytes frame = bytes_at(path, at, 200);
    if (frame.size() < 200 || byte_at(frame, 0) != 0xFF || (byte_at(frame, 1) & 0xE0) != 0xE0) return {};
    const bool mpeg1 = (byte_at(frame, 1) & 0x18) == 0x18, mono = (byte_at(frame, 3) & 0xC0) == 0xC0;
    const int layer = (byte_at(frame, 1) >> 1) & 3;  // 1: layer III
    const long long per_frame = layer == 1 && !mpeg1 ? 576 : 1152;
    const std::size_t tag = 4 + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
    if (frame.compare(tag, 4, "Xing") != 0 && frame.compare(tag, 4, "Info") != 0) return {};
    const std::uint32_t flags = be32(frame, tag + 4);
    if (!(flags & 1)) return {};
    const long long frames = be32(frame, tag + 8) * per_frame;
    std::size_t lame = tag + 8 + 4 + (flags & 2 ? 4 : 0) + (flags & 4 ? 100 : 0) + (flags & 8 ? 4 : 0);
    if (lame + 24 <= frame.size() && (frame.compare(lame, 4, "LAME") == 0 || frame.compare(lame, 3, "Lav") == 0)) {
        const long long delay = byte_at(frame, lame + 21) << 4 | byte_at(frame, lame + 22) >> 4;
        const long long padding = (byte_at(frame, lame + 22) & 0x0F) << 8 | byte_at(frame, lame + 23);
        // more delay and padding than the frames hold is no length at all
        if (delay + padding > frames) return {std::nullopt, 0, false, true};
        return {frames - delay - padding, 0, false};
    }
    return {frames, 2 * per_frame, false};  // delay and padding unknown: at most two frames
}

// Whether an Ogg page starts at `at` of b and is there whole, its checksum right:
// only such a page's numbers are the file's own.
bool whole_ogg_page(const Bytes& b, std::size_t at) {
    if (at + 27 > b.size() || byte_at(b, at + 4) != 0) return false;
    const std::size_t segments = byte_at(b, at + 26);
    if (at + 27 + segments > b.size()) return false;
    std::size_t length = 27 + segments;
    for (std::size_t i = 0; i < segments; ++i) length += byte_at(b, at + 27 + i);
    if (at + length > b.size()) return false;
    std::uint32_t crc = 0;  // CRC-32, polynomial 0x04C11DB7, not reflected, over the page with its own field as 0
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= (i >= 22 && i < 26 ? 0u : byte_at(b, at + i)) << 24;
        for (int k = 0; k < 8; ++k) crc = crc & 0x80000000u ? crc << 1 ^ 0x04C11DB7u : crc << 1;
    }
    return crc == le32(b, at + 22);
}

// Ogg: the last page carries the end-of-stream mark (a cut file's last page
// does not) and the granule position, the sample count at the end (for Opus
// at 48 kHz, whatever rate it is played at, and with the pre-skip of its first
// page in it).
DeclaredLength ogg_length(const std::filesystem::path& path, int rate) {
    const std::uint64_t size = size_of(path);
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, 65536 + 27));
    Bytes tail = bytes_at(path, size - n, n);
    std::size_t page = tail.rfind("OggS");
    // a page cut short or damaged tells nothing: the end is missing
    if (page == std::string::npos || !whole_ogg_page(tail, page) || !(byte_at(tail, page + 5) & 0x04))
        return {std::nullopt, 0, true};
    const std::uint64_t granule = le64(tail, page + 6);
    std::uint64_t pre_skip = 0;
    Bytes head = bytes_at(path, 0, 28 + 255 + 19);
    const std::size_t opus_head = head.find("OpusHead");
    const bool opus = opus_head != std::string::npos && opus_head + 12 <= head.size();
    if (opus) pre_skip = byte_at(head, opus_head + 10) | byte_at(head, opus_head + 11) << 8;
    if (granule == ~std::uint64_t{0}) return {};
    const DeclaredLength impossible = {std::nullopt, 0, false, true};
    // a position is a signed count: one past its range is no length at all
    constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<long long>::max());
    if (granule > most) return impossible;
    if (granule < pre_skip) return {};
    const std::uint64_t samples = granule - pre_skip;
    if (!opus || rate == 48000) return {static_cast<long long>(samples), 0, false};
    // in whole and part seconds, so that the product cannot wrap
    const std::uint64_t seconds = samples / 48000, part = samples % 48000, r = static_cast<std::uint64_t>(rate);
    if (seconds > (most - r) / r) return impossible;
    return {static_cast<long long>(seconds * r + part * r / 48000), 2, false};  // 2: the rounding
}

}  // namespace

DeclaredLength declared_length(const std::filesystem::path& path, Container container, int rate, double seconds) {
    switch (container) {
        case Container::Wav: return {wav_frames(path), 0, false};
        case Container::Flac: return {flac_frames(path), 0, false};
        case Container::Mp3: return mp3_length(path);
        case Container::Ogg: return ogg_length(path, rate);
        default:
            // the container's duration: in milliseconds in Matroska, and it
            // counts the last packet whole, so a codec frame either way
            if (seconds <= 0 || rate <= 0) return {};
            return {std::llround(seconds * rate), 2048, false};
    }
}

bool declares_impossible_length(const std::filesystem::path& path, Container container) {
    // 48 kHz is Opus's own clock, at which no count is scaled
    return declared_length(path, container, 48000, 0).impossible;
}

}  // namespace lke
