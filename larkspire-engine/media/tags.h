#pragma once
// A file's descriptive tags (title, artist, copyright, creation time, ...) as
// ffprobe names them: what must come along to the protected copy. Location
// tags never do; technical ones (the writing program, brands) are the
// writer's own and are not compared.

#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace lke {

bool is_location_tag(const std::string& key);
// The same for a picture's metadata: an EXIF tag, an XMP property or an IPTC
// dataset (GPSLatitude, LocationCreated, ...), less the EXIF subject's place
// inside the frame.
bool is_location_name(const std::string& name);
inline constexpr const char* kLocationWarning = "Location data (GPS) was removed.";

// The name a tag is known by whatever the format: lower case, "tracknumber" is "track", "year" is "date".
std::string tag_name(const std::string& key);

// The tags that should come along, by tag_name: neither technical nor location.
std::map<std::string, std::string> descriptive_tags(const nlohmann::json& tags);

// The source's descriptive tags that the written file lacks, as a warning
// naming them; empty when every one arrived.
std::string missing_tags_warning(const nlohmann::json& source_tags, const nlohmann::json& written_tags);

}  // namespace lke
