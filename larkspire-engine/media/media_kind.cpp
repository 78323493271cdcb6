/*
 * Tells a file's kind from its leading bytes: sniff_container tries signatures one after another
 * and returns the first that fits, or nothing. container_info turns that result into a media type,
 * usual extension and display name, while lower_extension looks at the file name alone and plays
 * no part in the sniffing.
 */
#include "media/media_kind.h"

#include <algorithm>
#include <cctype>

namespace lke {

const ContainerInfo& container_info(Container c) {
    // The enum's value is the index, so the rows must keep the order of Container: Flac is 5 and
    // picks the sixth row.
    static const ContainerInfo infos[] = {
        {Container::Png, MediaType::Image, "png", "PNG"},
        {Container::Jpeg, MediaType::Image, "jpg", "JPEG"},
        {Container::Webp, MediaType::Image, "webp", "WebP"},
        {Container::Wav, MediaType::Audio, "wav", "WAV"},
        {Container::Mp3, MediaType::Audio, "mp3", "MP3"},
        {Container::Flac, MediaType::Audio, "flac", "FLAC"},
        {Container::Ogg, MediaType::Audio, "ogg", "Ogg"},
        {Container::IsoMedia, MediaType::Video, "mp4", "MP4"},
        {Container::Matroska, MediaType::Video, "mkv", "MKV"},
    };
    return infos[static_cast<int>(c)];
}

namespace {

bool starts(std::string_view s, std::string_view prefix, std::size_t at = 0) {
    return s.size() >= at + prefix.size() && s.compare(at, prefix.size(), prefix) == 0;
}

bool is_mpeg_audio_frame(std::string_view s) {
    if (s.size() < 4) return false;
    auto b1 = static_cast<unsigned char>(s[1]), b2 = static_cast<unsigned char>(s[2]);
    if (static_cast<unsigned char>(s[0]) != 0xFF || (b1 & 0xE0) != 0xE0) return false;
    int version = (b1 >> 3) & 3, layer = (b1 >> 1) & 3, bitrate = b2 >> 4, rate = (b2 >> 2) & 3;
    // These values are reserved or invalid in an MPEG audio header. FF FB 90 passes: version 3,
    // layer 1, bitrate 9, rate 0.
    return version != 1 && layer != 0 && bitrate != 15 && rate != 3;
}

}  // namespace

std::optional<Container> sniff_container(std::string_view h) {
    if (starts(h, "\x89PNG\r\n\x1a\n")) return Container::Png;
    if (starts(h, "\xFF\xD8\xFF")) return Container::Jpeg;
    // RIFF is shared by several formats: bytes 4 to 7 hold a size, and the form at byte 8 decides.
    if (starts(h, "RIFF") && starts(h, "WEBP", 8)) return Container::Webp;
    if ((starts(h, "RIFF") || starts(h, "RIFX")) && starts(h, "WAVE", 8)) return Container::Wav;
    if (starts(h, "RF64") && starts(h, "WAVE", 8)) return Container::Wav;
    if (starts(h, "fLaC")) return Container::Flac;
    if (starts(h, "OggS")) return Container::Ogg;
    if (starts(h, "\x1A\x45\xDF\xA3")) return Container::Matroska;
    // ISO media (MP4, MOV): a size, then one of the top-level boxes
    for (std::string_view box : {"ftyp", "moov", "mdat", "wide", "free", "skip", "pnot"})
        if (starts(h, box, 4)) return Container::IsoMedia;
    if (starts(h, "ID3") || is_mpeg_audio_frame(h)) return Container::Mp3;
    return std::nullopt;
}

std::string lower_extension(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    // The unsigned char parameter matters: tolower is undefined for negative values, which bytes
    // above 127 can be as plain char.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

}  // namespace lke
