#pragma once

// Hostile pictures written in code: sizes at and past the bounds in files of a few kilobytes,
// for the picture tests and the picture fuzz target's regression inputs.

#include <cstdint>
#include <string>

namespace hostile_pictures {

// The deflate level the writers below use: 1 (fast) unless set; 9 makes the smallest files.
void set_deflate_level(int level);

// A PNG of `width` x `height` whose every row is the same, each byte `value` (filter none):
// `depth` bits a sample, `colour_type` as PNG numbers it (0 grey, 2 RGB, 3 palette, 4 grey and
// alpha, 6 RGBA), Adam7 interlaced or not. Deflated as it is made, so that a picture declaring
// hundreds of megabytes is never held.
std::string png(std::uint32_t width, std::uint32_t height, int depth = 8, int colour_type = 0,
                bool interlaced = false, std::uint8_t value = 0);

// An uncompressed 24-bit BMP of `width` x `height`, each byte `value`.
std::string bmp(std::uint32_t width, std::uint32_t height, std::uint8_t value = 200);

// A progressive grey JPEG of `width` x `height` that repeats one scan of the AC band `scans`
// times: each scan a few end-of-band runs over every block, so that a few hundred bytes make
// the decoder visit all of the picture's blocks again.
std::string jpeg_scan_bomb(std::uint32_t width, std::uint32_t height, int scans);

// A TIFF of one image: `samples` samples a pixel of `depth` bits (photometric 1 grey for one
// sample, 2 RGB for three, 5 CMYK for four), its rows of zero samples in strips of
// `rows_per_strip` rows deflated (compression 8), or stored when `deflate` is false. The
// directory states what it is asked to.
std::string tiff(std::uint32_t width, std::uint32_t height, int samples, int depth,
                 std::uint32_t rows_per_strip, bool deflate = true);

// A 64 x 64 grey TIFF whose directory gives tag `tag` (strip offsets 273, byte counts 279, tile
// offsets 324, a colour map 320, an ICC profile 34675, ...) `count` values said to lie far past
// the file's end: a header of a few kilobytes asking for gigabytes.
std::string tiff_declaring(std::uint16_t tag, std::uint32_t count);

// A PDF of one page that draws the JPEG `jpeg` over the page and holds no text; or, with
// `text`, that prints a word and draws the JPEG where a QR code would stand (100 points square).
std::string pdf_with_jpeg(const std::string &jpeg, int width, int height, bool text = false);

} // namespace hostile_pictures
