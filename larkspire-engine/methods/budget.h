#pragma once
// How much of the texture a region can hide: busy areas take the full amount,
// flat areas a quarter, with a smooth step between them.

#include "media/image.h"

namespace lke {

inline constexpr float kFlatShare = 0.25f;
// Mean absolute luma gradient (levels, x plus y) below which an area counts as
// flat, and above which as busy.
inline constexpr float kFlatActivity = 2.0f;
inline constexpr float kBusyActivity = 14.0f;
inline constexpr int kActivityRadius = 6;

// The share (kFlatShare..1) for every pixel of rows [y0, y1) of the picture,
// written row by row into out (width floats per row).
void texture_budget(const ImageView& image, int y0, int y1, float* out);

float budget_for_activity(float activity);

}  // namespace lke
