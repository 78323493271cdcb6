// The one JSON reader on any text: a value that reads back as itself once
// written, or a fault with its place as "at line L column C" inside the text.

#include <algorithm>

#include "fuzz_check.h"
#include "platform/json.h"
#include "platform/json_reader.h"
#include "platform/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::text_of(data, size);
    const auto value = lk::read_json(text);
    if (value) {
        const auto again = lk::read_json(value->dump());
        FUZZ_CHECK(again && *again == *value);
        return 0;
    }
    // the place is the fault's last words; its line lies inside the text
    const std::string& fault = value.error();
    const std::size_t at = fault.rfind(" at line "), column = fault.rfind(" column ");
    FUZZ_CHECK(at != std::string::npos && column != std::string::npos && at < column);
    const std::string line_digits = fault.substr(at + 9, column - at - 9), column_digits = fault.substr(column + 8);
    FUZZ_CHECK(!line_digits.empty() && line_digits.find_first_not_of("0123456789") == std::string::npos);
    FUZZ_CHECK(!column_digits.empty() && column_digits.find_first_not_of("0123456789") == std::string::npos);
    const auto lines = 1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    FUZZ_CHECK(std::stoul(line_digits) >= 1 && std::stoul(line_digits) <= lines);
    FUZZ_CHECK((std::stoul(column_digits) == 0) == text.empty());
    return 0;
}
