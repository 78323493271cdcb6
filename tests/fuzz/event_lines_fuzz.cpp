// One line of a child's standard output (the engine's or the installer's): it
// is an object or no event line at all, and whatever it holds can be asked for
// its kind and its error text and sent on.

#include "engine/event_lines.h"
#include "platform/json.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto line = larkspire::parse_event_line(fuzz::text_of(data, size));
    if (!line) return 0;
    FUZZ_CHECK(line->is_object());
    (void)larkspire::event_is(*line, "done");
    (void)larkspire::error_text_of(*line);
    FUZZ_CHECK(!line->dump().empty());
    return 0;
}
