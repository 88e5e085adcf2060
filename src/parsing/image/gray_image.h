#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace invoice_parser::image {

// An 8-bit grey picture, rows top to bottom, no padding: what the QR decoder and the text
// recogniser both take, whether it came from a photo, a scan or a rendered page.
struct GrayImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels; // width * height bytes

    std::uint8_t at(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
};

// Samples of `n` bytes a pixel (`width` x `height`, rows top to bottom) shrunk by whole-pixel
// averaging so that the longer side is at most `max_side`: boxes of f x f pixels, f the least
// whole factor that fits, each clipped to the picture, so that a side shorter than f keeps one
// pixel made of all it has. The work is one visit of each pixel, whatever the sides.
std::vector<std::uint8_t> box_averaged(const std::uint8_t *samples, int width, int height, int n,
                                       int max_side, int &out_width, int &out_height);

// A word the text recogniser read, in the image's pixels, with how sure it is (0 to 100).
struct OcrWord {
    std::u32string text;
    int x0 = 0, top = 0, x1 = 0, bottom = 0;
    int confidence = 0;
};

} // namespace invoice_parser::image
