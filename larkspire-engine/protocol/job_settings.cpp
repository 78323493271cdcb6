/*
 * Reads the settings text of a run into a JobSettings value, stopping at the first thing wrong
 * with a message meant for the user. Methods, format and main intensity are required, while
 * per-method intensities, target and regions may be absent and then keep their defaults. The
 * methods are read first because the per-method intensities are filtered against them.
 */
#include "protocol/job_settings.h"

#include <algorithm>
#include <cmath>

#include "platform/json.h"
#include "platform/json_reader.h"

namespace lke {

namespace {

using lk::Json;

// Small slack for numbers the page rounded to two or four decimals.
constexpr double kSlack = 1e-9;

lk::Error invalid(const std::string& why) { return lk::err("The protection settings are not valid: " + why); }

// Accepts values a hair outside the limits, so callers clamp afterwards to store a strength truly
// between 0.01 and 0.20.
bool in_intensity_range(const Json& v) {
    if (!v.is_number()) return false;
    double d = v.get<double>();
    return std::isfinite(d) && d >= kMinIntensity - kSlack && d <= kMaxIntensity + kSlack;
}

// Length as the page counts it: UTF-16 code units.
std::size_t utf16_units(const std::string& s) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length of a UTF-8 sequence. Four-byte characters need a
        // surrogate pair in UTF-16 and count as two, so 20 emoji fill a limit of 40, while a
        // three-byte sign such as the euro counts once.
        std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        units += len == 4 ? 2 : 1;
        i += len;
    }
    return units;
}

lk::Result<std::vector<RegionBox>> parse_regions(const Json& v) {
    if (!v.is_array()) return invalid("regions must be a list of areas.");
    if (v.size() > kMaxRegions) return invalid("at most 8 text areas can be marked.");
    std::vector<RegionBox> boxes;
    for (const Json& b : v) {
        // The type and count tests come first because reading a number out of another JSON type
        // throws.
        if (!b.is_array() || b.size() != 4 ||
            !std::all_of(b.begin(), b.end(), [](const Json& n) { return n.is_number() && std::isfinite(n.get<double>()); }))
            return invalid("each text area must be four numbers [x, y, w, h].");
        RegionBox r{b[0].get<double>(), b[1].get<double>(), b[2].get<double>(), b[3].get<double>()};
        // four decimals may overshoot the frame's edge by one step
        constexpr double edge = 1.0001 + kSlack;
        // An area with x 0.5001 and w 0.5 ends at 1.0001 and passes. It is stored unclipped, so
        // users of the boxes can meet an edge slightly past 1.
        if (r.x < 0 || r.y < 0 || r.w <= 0 || r.h <= 0 || r.x + r.w > edge || r.y + r.h > edge)
            return invalid("a text area lies outside the frame.");
        boxes.push_back(r);
    }
    return boxes;
}

}  // namespace

bool JobSettings::has(Method m) const { return std::find(methods.begin(), methods.end(), m) != methods.end(); }

double JobSettings::eps(Method m) const {
    auto it = intensities.find(m);
    return it != intensities.end() ? it->second : intensity;
}

lk::Result<JobSettings> parse_job_settings(std::string_view text) {
    auto read = lk::read_json(text);
    if (!read) return invalid("they are not JSON text (" + read.error() + ").");
    const Json& doc = *read;
    if (!doc.is_object()) return invalid("they must be a JSON object.");
    JobSettings s;

    auto methods = doc.find("methods");
    if (methods == doc.end() || !methods->is_array()) return invalid("methods must be a list of method names.");
    for (const Json& m : *methods) {
        if (!m.is_string()) return invalid("methods must be a list of method names.");
        std::string id = m.get<std::string>();
        auto method = method_by_id(id);
        if (!method) {
            // Known research methods get a message of their own, so the user learns that the name
            // is right but cannot run here.
            if (is_research_method(id))
                return lk::err("The method \"" + id + "\" needs a GPU add-on and is not part of this engine.");
            return lk::err("Unknown protection method \"" + id + "\".");
        }
        // A repeated name is dropped silently and the first one keeps its place in the order.
        if (!s.has(*method)) s.methods.push_back(*method);
    }
    if (s.methods.empty()) return lk::err("No protection method was chosen.");

    auto format = doc.find("format");
    if (format == doc.end() || !format->is_string()) return invalid("format must be \"lossless\" or \"original\".");
    if (*format == "lossless") s.format = OutputFormat::Lossless;
    else if (*format == "original") s.format = OutputFormat::Original;
    else return invalid("format must be \"lossless\" or \"original\".");

    auto intensity = doc.find("intensity");
    if (intensity == doc.end() || !in_intensity_range(*intensity))
        return invalid("intensity must be a number from 0.01 to 0.20.");
    // Removes what the slack let through: 0.2000000005 is stored as 0.20.
    s.intensity = std::clamp(intensity->get<double>(), kMinIntensity, kMaxIntensity);

    if (auto per = doc.find("intensities"); per != doc.end()) {
        if (!per->is_object()) return invalid("intensities must map method names to numbers.");
        for (auto& [id, value] : per->items()) {
            // The range is checked before the name is looked up, so a bad number fails the whole
            // run even under a method that is unknown or not chosen.
            if (!in_intensity_range(value))
                return invalid("the intensity of \"" + id + "\" must be a number from 0.01 to 0.20.");
            // strengths of methods not chosen for this file change nothing
            if (auto m = method_by_id(id); m && s.has(*m))
                s.intensities[*m] = std::clamp(value.get<double>(), kMinIntensity, kMaxIntensity);
        }
    }

    if (auto target = doc.find("target"); target != doc.end()) {
        if (!target->is_string()) return invalid("target must be text.");
        s.target = target->get<std::string>();
        // The limit counts UTF-16 units, not the bytes of the stored string, which can be more
        // than 40.
        if (utf16_units(s.target) > kMaxTargetUnits) return invalid("target may hold at most 40 characters.");
    }

    if (auto regions = doc.find("regions"); regions != doc.end()) {
        auto boxes = parse_regions(*regions);
        // This text already carries the "not valid" opening, so it is passed on without going
        // through invalid() again.
        if (!boxes) return lk::err(boxes.error());
        s.regions = std::move(*boxes);
    }
    return s;
}

}  // namespace lke
