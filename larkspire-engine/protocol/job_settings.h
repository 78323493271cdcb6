#pragma once
// The settings of one protect run, as the app hands them over in one argument.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "methods/catalog.h"
#include "platform/result.h"

namespace lke {

enum class OutputFormat { Lossless, Original };

// One marked area of a video: fractions of the frame.
struct RegionBox {
    double x, y, w, h;
};

struct JobSettings {
    std::vector<Method> methods;  // in the order given, each once
    OutputFormat format = OutputFormat::Lossless;
    double intensity = 0.05;
    std::map<Method, double> intensities;  // per-method overrides
    std::string target;
    std::vector<RegionBox> regions;

    bool has(Method m) const;
    // The strength of one method: its override, else the main intensity.
    double eps(Method m) const;
};

inline constexpr double kMinIntensity = 0.01;
inline constexpr double kMaxIntensity = 0.20;
inline constexpr std::size_t kMaxRegions = 8;
inline constexpr std::size_t kMaxTargetUnits = 40;

lk::Result<JobSettings> parse_job_settings(std::string_view text);

}  // namespace lke
