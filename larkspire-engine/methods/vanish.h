#pragma once
// Text removal: the marked areas of a frame are rebuilt from their
// surroundings, coarse to fine (a pyramid fill), then smoothed so the fill
// meets its border without a seam. Pixels outside the areas are not touched.

#include <vector>

#include "media/image.h"

namespace lke {

struct PixelRect {
    int x0, y0, x1, y1;  // [x0, x1) × [y0, y1)
    bool empty() const { return x1 <= x0 || y1 <= y0; }
};

// The pixels of an area given as fractions of the frame: every pixel that the
// area touches.
PixelRect region_rect(double x, double y, double w, double h, int width, int height);

void fill_regions(const MutableImageView& frame, const std::vector<PixelRect>& rects);

}  // namespace lke
