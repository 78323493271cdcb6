/*
 * Turns a child's output into JSON objects and reads the members by which callers tell them apart.
 * Lines are parsed one at a time, so a malformed one is dropped without ending the reading.
 */
#include "engine/event_lines.h"

#include "bridge/engine_events.h"
#include "platform/json_reader.h"
#include "platform/line_reader.h"
#include "platform/json.h"

namespace larkspire {

std::optional<Json> parse_event_line(std::string_view line) {
    auto value = lk::read_json(line);
    // A line such as 42 or [1] is valid JSON but is dropped here.
    if (!value || !value->is_object()) return std::nullopt;
    return std::move(*value);
}

void read_event_lines(lk::UniqueFd out, const std::function<void(Json&&)>& handle, int stop,
                      const std::function<void()>& before_stop) {
    lk::read_lines(
        std::move(out),
        [&](std::string_view line) {
            if (auto object = parse_event_line(line)) handle(std::move(*object));
        },
        stop, before_stop);
}

bool event_is(const Json& line, std::string_view kind) {
    auto it = line.find("event");
    // The type is tested before get_ref, which throws on a mismatch; {"event": 1} simply answers
    // false.
    return it != line.end() && it->is_string() && it->get_ref<const std::string&>() == kind;
}

std::string error_text_of(const Json& line) {
    return bridge::engine::Error::read_error(line).value_or("engine error");
}

}  // namespace larkspire
