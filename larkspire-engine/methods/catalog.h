#pragma once
// The methods this engine offers and the kinds of media each one is for.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "media/media_type.h"

namespace lke {

enum class Method { Glaze, Nightshade, Harmony, Vanish };

struct MethodInfo {
    Method method;
    std::string_view id;
    std::string_view label;  // as the user sees it in messages
    bool for_image, for_audio, for_video;
};

const std::vector<MethodInfo>& method_catalog();
const MethodInfo& method_info(Method method);
std::optional<Method> method_by_id(std::string_view id);
std::vector<std::string> offered_method_ids();
// Methods of the research tier: known, but they need GPU add-ons this engine does not have.
bool is_research_method(std::string_view id);
bool method_fits(Method method, MediaType type);
// "Glaze-style works on pictures and videos, not on sound files."
std::string wrong_media_text(Method method, MediaType type);

}  // namespace lke
