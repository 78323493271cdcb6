// The settings of one protect run, as any text on the engine's command line:
// refused with a text, or settings that keep every limit.

#include "fuzz_check.h"
#include "protocol/job_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto settings = lke::parse_job_settings(fuzz::text_of(data, size));
    if (!settings) {
        FUZZ_CHECK(!settings.error().empty());
        return 0;
    }
    FUZZ_CHECK(!settings->methods.empty());
    for (std::size_t i = 0; i < settings->methods.size(); ++i)
        for (std::size_t j = 0; j < i; ++j) FUZZ_CHECK(settings->methods[i] != settings->methods[j]);
    for (lke::Method m : settings->methods) {
        const double eps = settings->eps(m);
        FUZZ_CHECK(eps >= lke::kMinIntensity && eps <= lke::kMaxIntensity);
    }
    for (const auto& [method, eps] : settings->intensities) FUZZ_CHECK(settings->has(method));
    FUZZ_CHECK(settings->regions.size() <= lke::kMaxRegions);
    for (const lke::RegionBox& r : settings->regions)
        FUZZ_CHECK(r.x >= 0 && r.y >= 0 && r.w > 0 && r.h > 0 && r.x + r.w <= 1.001 && r.y + r.h <= 1.001);
    FUZZ_CHECK(settings->target.size() <= 4 * lke::kMaxTargetUnits);
    return 0;
}
