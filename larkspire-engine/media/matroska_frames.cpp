#include "media/matroska_frames.h"


namespace lke {

namespace {

// Every size is written in the 8-byte form, so each part can be laid out
// without measuring what follows it first.
void put_size(std::string& out, std::uint64_t size) {
    out.push_back('\x01');
    for (int shift = 48; shift >= 0; shift -= 8) out.push_back(static_cast<char>(size >> shift));
}

void put_id(std::string& out, std::uint32_t id) {
    bool started = false;
    for (int shift = 24; shift >= 0; shift -= 8) {
        auto byte = static_cast<char>(id >> shift);
        if (byte || started) out.push_back(byte), started = true;
    }
}

void put_element(std::string& out, std::uint32_t id, const std::string& body) {
    put_id(out, id);
    put_size(out, body.size());
    out += body;
}

void put_uint(std::string& out, std::uint32_t id, std::uint64_t value) {
    std::string body;
    for (int shift = 56; shift >= 0; shift -= 8)
        if (value >> shift || !body.empty() || shift == 0) body.push_back(static_cast<char>(value >> shift));
    put_element(out, id, body);
}

void put_le32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

void put_le16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v));
    out.push_back(static_cast<char>(v >> 8));
}

// BITMAPINFOHEADER of an uncompressed picture stored top to bottom: 24-bit
// BGR, or planar I420 (named by its four letters, which raw video reads as yuv420p).
std::string bitmap_header(int width, int height, bool yuv, std::size_t frame_bytes) {
    std::string h;
    put_le32(h, 40);
    put_le32(h, static_cast<std::uint32_t>(width));
    put_le32(h, static_cast<std::uint32_t>(yuv ? height : -height));
    put_le16(h, 1);                // planes
    put_le16(h, yuv ? 12 : 24);    // bits per pixel
    put_le32(h, yuv ? 0x30323449 : 0);  // "I420", or no compression
    put_le32(h, static_cast<std::uint32_t>(frame_bytes));
    h.append(16, '\0');  // resolution and palette: unused
    return h;
}

}  // namespace

MatroskaFrames::MatroskaFrames(int width, int height, bool yuv)
    : frame_bytes_(yuv ? static_cast<std::size_t>(width) * height * 3 / 2 : static_cast<std::size_t>(width) * height * 3) {
    std::string ebml;
    put_uint(ebml, 0x4286, 1);  // EBML version
    put_uint(ebml, 0x42F7, 1);  // read version
    put_uint(ebml, 0x42F2, 4);  // longest ID
    put_uint(ebml, 0x42F3, 8);  // longest size
    put_element(ebml, 0x4282, "matroska");
    put_uint(ebml, 0x4287, 4);  // doc type version
    put_uint(ebml, 0x4285, 2);  // doc type read version
    put_element(header_, 0x1A45DFA3, ebml);

    put_id(header_, 0x18538067);  // segment, of unknown size: it ends with the stream
    header_.append("\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8);

    std::string info;
    put_uint(info, 0x2AD7B1, 1);  // timestamps in nanoseconds
    put_element(info, 0x4D80, "larkspire-engine");
    put_element(info, 0x5741, "larkspire-engine");
    put_element(header_, 0x1549A966, info);

    std::string video;
    put_uint(video, 0xB0, static_cast<std::uint64_t>(width));
    put_uint(video, 0xBA, static_cast<std::uint64_t>(height));
    std::string track;
    put_uint(track, 0xD7, 1);    // track number
    put_uint(track, 0x73C5, 1);  // track UID
    put_uint(track, 0x83, 1);    // video
    put_uint(track, 0x9C, 0);    // no lacing
    put_element(track, 0x86, "V_MS/VFW/FOURCC");
    put_element(track, 0x63A2, bitmap_header(width, height, yuv, frame_bytes_));
    put_element(track, 0xE0, video);
    std::string entry;
    put_element(entry, 0xAE, track);
    put_element(header_, 0x1654AE6B, entry);
}

void MatroskaFrames::frame_head(std::int64_t pts_ns, std::uint8_t* head) const {
    std::string h;
    h.reserve(kFrameHeadBytes);
    const std::uint64_t block = 4 + frame_bytes_;  // track, relative time, flags, frame
    put_id(h, 0x1F43B675);                          // cluster
    put_size(h, (1 + 8 + 8) + (1 + 8 + block));
    put_id(h, 0xE7);  // the cluster's time, in all eight bytes so every head has the same size
    put_size(h, 8);
    for (int shift = 56; shift >= 0; shift -= 8) h.push_back(static_cast<char>(static_cast<std::uint64_t>(pts_ns) >> shift));
    put_id(h, 0xA3);  // simple block
    put_size(h, block);
    h.append("\x81\x00\x00\x80", 4);  // track 1, at the cluster's time, a key frame
    std::copy(h.begin(), h.end(), head);
}

}  // namespace lke
