#pragma once
// The picture methods: a faint texture added to every colour value.
//
// Glaze-style is a fine, oriented band (periods of about 4 to 12 pixels);
// Nightshade-style a coarser, softer one (12 to 33 pixels). Both are sums of
// waves whose frequencies, angles and phases come from the target text, laid
// on a periodic tile, so the same target always gives the same texture. The
// amount follows the picture (texture_budget) and no value moves by more than
// floor(ε · 255).

#include <string_view>
#include <vector>

#include "media/image.h"

namespace lke {

enum class Signature { Glaze, Nightshade };

struct SignatureBand {
    double min_period, max_period;  // pixels
    double angle_spread;            // radians around the main angle; π means any angle
};
SignatureBand signature_band(Signature s);

struct TextureLayer {
    Signature signature;
    double eps;
};

class Texture {
public:
    static constexpr int kTile = 512;  // a power of two: the pattern repeats every kTile pixels

    // Several layers share one budget: the total change stays within the
    // largest ε, and each layer's part within its own.
    static Texture build(const std::vector<TextureLayer>& layers, std::string_view target);

    double eps() const { return eps_; }
    // The largest change of any value, in levels.
    int max_step() const { return max_step_; }
    // The pattern, -1..1, for colour channel c (0..2) at pixel (x, y).
    float at(int c, int x, int y) const {
        return tile_[(static_cast<std::size_t>(c) * kTile + (y & (kTile - 1))) * kTile + (x & (kTile - 1))];
    }

    // Writes src plus the texture into dst (same size and channels; may not be
    // the same memory). Alpha is copied unchanged. Runs on the shared pool.
    void apply(const ImageView& src, const MutableImageView& dst) const;
    // The same for rows [y0, y1) only.
    void apply_rows(const ImageView& src, const MutableImageView& dst, int y0, int y1) const;

private:
    std::vector<float> tile_;  // 3 channels × kTile × kTile
    std::vector<float> rgb_tile_;  // the same, each row's three channels side by side as RGB pictures hold them
    double eps_ = 0;
    int max_step_ = 0;
};

// floor(ε · 255): the bound that "no value changes by more than ε × 255" allows.
int step_bound(double eps);

}  // namespace lke
