/*
 * Brings tag keys to one spelling, filters out technical and location tags, and compares what is
 * left of a source with what is left of its written copy. The comparison is by name alone, so a
 * tag whose value changed on the way still counts as carried over. Both sides pass through the
 * same filter, which keeps differences in spelling between formats from looking like losses.
 */
#include "media/tags.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <vector>

#include "util/text.h"

namespace lke {

namespace {

bool is_technical_tag(const std::string& name) {
    return one_of(name, {"major_brand", "minor_version", "compatible_brands", "encoder", "duration", "handler_name",
                         "vendor_id", "itunsmpb", "bps", "language"}) ||
           name.rfind("_statistics", 0) == 0 || name.rfind("number_of_", 0) == 0;
}

}  // namespace

bool is_location_tag(const std::string& key) {
    std::string k = tag_name(key);
    return k.find("location") != std::string::npos || k.rfind("gps", 0) == 0 || k.find("iso6709") != std::string::npos;
}

bool is_location_name(const std::string& name) {
    return is_location_tag(name) && tag_name(name) != "subjectlocation";
}

std::string tag_name(const std::string& key) {
    std::string k = key;
    std::transform(k.begin(), k.end(), k.begin(), [](unsigned char c) { return std::tolower(c); });
    if (k == "tracknumber") return "track";
    if (k == "year") return "date";
    return k;
}

std::map<std::string, std::string> descriptive_tags(const nlohmann::json& tags) {
    std::map<std::string, std::string> out;
    if (!tags.is_object()) return out;
    for (auto& [key, value] : tags.items()) {
        std::string name = tag_name(key);
        if (is_technical_tag(name) || is_location_tag(name) || !value.is_string()) continue;
        // emplace keeps the first value when two keys share a normalised name: with "date" and
        // "year" both present, the json object yields its keys in sorted order, so "date" wins.
        out.emplace(name, value.get<std::string>());
    }
    return out;
}

std::string missing_tags_warning(const nlohmann::json& source_tags, const nlohmann::json& written_tags) {
    std::map<std::string, std::string> written = descriptive_tags(written_tags);
    std::vector<std::string> missing;
    for (auto& [name, value] : descriptive_tags(source_tags))
        if (!written.count(name)) missing.push_back(name);
    if (missing.empty()) return {};
    return "These tags could not be carried over: " + listed(missing) + ".";
}

}  // namespace lke
