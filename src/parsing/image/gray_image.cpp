/*
 * Shrinks interleaved 8-bit samples by one whole factor on both sides, summing each box channel by
 * channel and then dividing by the pixels it took in.
 */
#include "image/gray_image.h"

#include <algorithm>

namespace invoice_parser::image {

std::vector<std::uint8_t> box_averaged(const std::uint8_t *samples, int width, int height, int n,
                                       int max_side, int &out_width, int &out_height) {
    const int longer = std::max(width, height);
    // Rounded up so the longer side fits: 4000 against 1600 gives 5599 / 1600 = 3, hence 1333
    // columns. A `max_side` of zero or less keeps the size.
    const int f = max_side > 0 && longer > max_side ? (longer + max_side - 1) / max_side : 1;
    out_width = std::max(1, width / f);
    out_height = std::max(1, height / f);
    const auto ow = static_cast<std::size_t>(out_width);
    std::vector<std::uint8_t> out(ow * static_cast<std::size_t>(out_height) *
                                  static_cast<std::size_t>(n));
    // An empty picture still yields at least one pixel, all zeros, and `samples` is not read.
    if (width <= 0 || height <= 0)
        return out;
    // One row of sums, filled from the rows of a box in turn: a box's pixels are read along their
    // rows, and a picture one pixel wide and millions tall costs its pixels, no more.
    std::vector<std::uint64_t> sums(ow * static_cast<std::size_t>(n));
    for (int oy = 0; oy < out_height; ++oy) {
        const int y0 = oy * f, y1 = std::min(height, y0 + f);
        // The sums are shared by all output rows, so each row must start from zero.
        std::fill(sums.begin(), sums.end(), 0);
        for (int y = y0; y < y1; ++y) {
            const std::uint8_t *row =
                samples + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * n;
            for (std::size_t ox = 0; ox < ow; ++ox) {
                // The clip matters only when the width is below f; otherwise every box fits whole.
                const int x0 = static_cast<int>(ox) * f, x1 = std::min(width, x0 + f);
                for (int x = x0; x < x1; ++x)
                    for (int c = 0; c < n; ++c)
                        sums[ox * n + c] += row[static_cast<std::size_t>(x) * n + c];
            }
        }
        const auto rows = static_cast<std::uint64_t>(y1 - y0);
        for (std::size_t ox = 0; ox < ow; ++ox) {
            const int x0 = static_cast<int>(ox) * f;
            // At least 1, since every box starts inside the picture. The division below drops the
            // fraction: 10 and 11 average to 10.
            const auto count = rows * static_cast<std::uint64_t>(std::min(width, x0 + f) - x0);
            for (int c = 0; c < n; ++c)
                out[(static_cast<std::size_t>(oy) * ow + ox) * n + c] =
                    static_cast<std::uint8_t>(sums[ox * n + c] / count);
        }
    }
    return out;
}

} // namespace invoice_parser::image
