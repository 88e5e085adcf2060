#pragma once

#include "image/gray_image.h"

#include <cstdint>
#include <string>
#include <vector>

namespace invoice_parser::image {

// A QR code read from a picture.
struct QrCode {
    std::string text;
    // Quarter turns clockwise that bring the picture upright, as the code stands in it (0 to 3).
    int quarter_turns = 0;
    // Where the code stands, in the picture's pixels.
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// The QR codes in a picture, each once. A picture that reads nothing as taken is tried again
// thresholded against its neighbourhood (shadows, faint print), with a white border added (codes
// cut close), and at twice or half its size (modules of a pixel or two, or noisy large ones).
// The work is a few passes over the pixels, whatever they hold.
// `quick` keeps to the picture as taken and thresholded, for the many tiles of a photo.
std::vector<QrCode> decode_qr(const GrayImage &picture, bool quick = false);

// The same picture turned clockwise by `quarter_turns` quarter turns.
GrayImage rotated(const GrayImage &picture, int quarter_turns);

// The picture shrunk by whole-pixel averaging so that its longer side is at most `max_side`
// (unchanged when it already is).
GrayImage downscaled(const GrayImage &picture, int max_side);

} // namespace invoice_parser::image
