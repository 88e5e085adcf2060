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

// A word the text recogniser read, in the image's pixels, with how sure it is (0 to 100).
struct OcrWord {
    std::u32string text;
    int x0 = 0, top = 0, x1 = 0, bottom = 0;
    int confidence = 0;
};

} // namespace invoice_parser::image
