/*
 * Keeps one table of methods, from which the lookups, the media check and the refusal message are
 * all answered, so a method's id, label and media kinds are stated once. Research ids stay outside
 * it: "mist" gives nothing from method_by_id but true from is_research_method.
 */
#include "methods/catalog.h"

#include <algorithm>
#include <array>

namespace lke {

const std::vector<MethodInfo>& method_catalog() {
    // The three flags are image, audio, video. Built on first use and kept until the program ends,
    // so references to its entries stay valid.
    static const std::vector<MethodInfo> catalog = {
        {Method::Glaze, "glaze", "Glaze-style", true, false, true},
        {Method::Nightshade, "nightshade", "Nightshade-style", true, false, true},
        {Method::Harmony, "harmony", "HarmonyCloak-style", false, true, true},
        {Method::Vanish, "vanish", "Text removal", false, false, true},
    };
    return catalog;
}

const MethodInfo& method_info(Method method) {
    for (auto& m : method_catalog())
        if (m.method == method) return m;
    return method_catalog().front();
}

std::optional<Method> method_by_id(std::string_view id) {
    for (auto& m : method_catalog())
        if (m.id == id) return m.method;
    return std::nullopt;
}

std::vector<std::string> offered_method_ids() {
    std::vector<std::string> ids;
    for (auto& m : method_catalog()) ids.emplace_back(m.id);
    return ids;
}

bool is_research_method(std::string_view id) {
    static constexpr std::array<std::string_view, 5> research = {"antidreambooth", "mist", "photoguard",
                                                                 "antiprompt", "safespeech"};
    return std::find(research.begin(), research.end(), id) != research.end();
}

bool method_fits(Method method, MediaType type) {
    const MethodInfo& m = method_info(method);
    switch (type) {
        case MediaType::Image: return m.for_image;
        case MediaType::Audio: return m.for_audio;
        case MediaType::Video: return m.for_video;
    }
    // Reached only by a value outside the enumerators.
    return false;
}

std::string wrong_media_text(Method method, MediaType type) {
    const MethodInfo& m = method_info(method);
    std::string kinds;
    // Pairs are tested before video alone, since each entry has for_video set. Harmony with a
    // picture gives "HarmonyCloak-style works on sound files and the sound of videos, not on
    // pictures."
    if (m.for_image && m.for_video) kinds = "pictures and videos";
    else if (m.for_audio && m.for_video) kinds = "sound files and the sound of videos";
    else if (m.for_video) kinds = "videos only";
    std::string file = type == MediaType::Image ? "pictures" : type == MediaType::Audio ? "sound files" : "videos";
    if (kinds == "videos only") return std::string(m.label) + " works on videos only, not on " + file + ".";
    return std::string(m.label) + " works on " + kinds + ", not on " + file + ".";
}

}  // namespace lke
