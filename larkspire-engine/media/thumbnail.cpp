/*
 * Shrinks a picture by averaging, for each output pixel, the block of source pixels it covers, and
 * writes the result as a JPEG. Rows are shared out among threads; each range writes only its own
 * output rows and has its own sum buffer, so no locking is needed. Alpha is blended away during
 * the sum because the output has no alpha channel.
 */
#include "media/thumbnail.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "media/jpeg_io.h"
#include "platform/parallel_loops.h"

namespace lke {

Image make_thumbnail(const ImageView& src, int max_side) {
    const int long_side = std::max(src.width, src.height);
    const double scale = long_side > max_side ? static_cast<double>(max_side) / long_side : 1.0;
    // A very thin picture would round to nothing: 4000x2 at a limit of 512 gives a height of
    // 0.256, which is raised to 1.
    const int w = std::max(1, static_cast<int>(std::lround(src.width * scale)));
    const int h = std::max(1, static_cast<int>(std::lround(src.height * scale)));
    const int colours = colour_channels(src.channels) >= 3 ? 3 : 1;
    const bool alpha = has_alpha(src.channels);
    Image out(w, h, colours);
    lk::parallel_ranges(static_cast<std::size_t>(h), 8, [&](std::size_t r0, std::size_t r1) {
        std::vector<double> sum(colours);
        for (int y = static_cast<int>(r0); y < static_cast<int>(r1); ++y) {
            // Integer division makes neighbouring blocks meet without gaps: 10 source rows into 4
            // give 0-2, 2-5, 5-7 and 7-10, end excluded.
            int sy0 = static_cast<int>(static_cast<long long>(y) * src.height / h);
            int sy1 = std::max(sy0 + 1, static_cast<int>(static_cast<long long>(y + 1) * src.height / h));
            for (int x = 0; x < w; ++x) {
                int sx0 = static_cast<int>(static_cast<long long>(x) * src.width / w);
                int sx1 = std::max(sx0 + 1, static_cast<int>(static_cast<long long>(x + 1) * src.width / w));
                std::fill(sum.begin(), sum.end(), 0.0);
                for (int sy = sy0; sy < sy1; ++sy) {
                    const std::uint8_t* p = src.row(sy) + static_cast<std::size_t>(sx0) * src.channels;
                    for (int sx = sx0; sx < sx1; ++sx, p += src.channels) {
                        double a = alpha ? p[src.channels - 1] / 255.0 : 1.0;
                        // A value of 100 at alpha 51 (0.2) adds 20 + 204 = 224.
                        for (int c = 0; c < colours; ++c) sum[c] += p[c] * a + 255.0 * (1 - a);
                    }
                }
                double n = static_cast<double>(sy1 - sy0) * (sx1 - sx0);
                std::uint8_t* q = out.row(y) + static_cast<std::size_t>(x) * colours;
                for (int c = 0; c < colours; ++c) q[c] = static_cast<std::uint8_t>(std::lround(sum[c] / n));
            }
        }
    });
    return out;
}

lk::Status write_thumbnail(const std::filesystem::path& path, const ImageView& image) {
    Image thumb = make_thumbnail(image);
    return write_jpeg(path, thumb.view(), 85);
}

}  // namespace lke
