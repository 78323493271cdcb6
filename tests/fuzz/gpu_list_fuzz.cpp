// The graphics-card list nvidia-smi prints, as the add-ons read it (made
// well-formed UTF-8 first, as the query does): every record has a name, and
// the records can be sent to the page.

#include "addons/gpu_list.h"
#include "fuzz_check.h"
#include "platform/utf8.h"
#include "platform/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // the first byte chooses the query: with the compute capability or without
    const std::size_t fields = data[0] % 2 ? 4 : 3;
    const std::string text = lk::lossy_utf8(fuzz::text_of(data + 1, size - 1));
    const lk::Json records = larkspire::parse_gpu_list(text, fields);
    for (const lk::Json& r : records) {
        FUZZ_CHECK(r["name"].is_string() && !r["name"].get<std::string>().empty());
        FUZZ_CHECK(r["memoryMb"].is_null() || r["memoryMb"].is_number_unsigned());
        FUZZ_CHECK(r["driver"].is_string());
        FUZZ_CHECK(fields == 4 ? r["computeCap"].is_string() : r["computeCap"].is_null());
    }
    FUZZ_CHECK(!records.dump().empty());  // throws on text that is not UTF-8
    return 0;
}
