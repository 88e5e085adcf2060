#pragma once

#include "image/gray_image.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace invoice_parser::image {

// A picture that is not decoded, with the reason: damaged, of no known format, or declaring
// more pixels than a photo of an invoice has.
class PictureRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A picture file larger than this is not read (a 50-megapixel JPEG is some 20 MB).
inline constexpr std::size_t MAX_PICTURE_FILE_BYTES = std::size_t{64} << 20;
// A picture declaring more pixels than this is refused before any decoding: a 50-megapixel
// photo passes, 30,000 x 30,000 does not.
inline constexpr std::size_t MAX_DECLARED_PIXELS = std::size_t{100} << 20;
// Pictures are kept at most this long on their longer side: 300 dpi over an A4 page's height
// (3,508), and a 12-megapixel photo (4,000 x 3,000) whole.
inline constexpr int MAX_PICTURE_SIDE = 4096;

// A progressive JPEG decodes all of its blocks again for each scan: an encoder writes 6 to 12
// scans, and a file that repeats a scan thousands of times (a few hundred bytes each) would
// cost minutes. A JPEG with more scans than this is refused before any is decoded.
inline constexpr std::size_t MAX_JPEG_SCANS = 100;

// The scans of a JPEG: the start-of-scan markers among its segments, each segment stepped over
// by its length and each scan's coded data to the next marker, as the decoder reads them.
std::size_t jpeg_scan_count(const unsigned char *bytes, std::size_t size);

// While one lives, picture decoding on this thread stops soon after `cancel` becomes true (at
// the next few hundred bytes of coded data handed to the decoder); the picture being decoded
// is then refused.
class PictureCancelScope {
public:
    explicit PictureCancelScope(const std::atomic<bool> &cancel);
    ~PictureCancelScope();
    PictureCancelScope(const PictureCancelScope &) = delete;
    PictureCancelScope &operator=(const PictureCancelScope &) = delete;

private:
    const std::atomic<bool> *previous_;
};

// True when picture decoding on this thread has been asked to stop.
bool picture_cancel_requested();

// The pieces of coded data handed to picture decoders so far, in this process: how far a
// decoding went before it stopped.
std::size_t picture_input_pieces();

// A picture in colour, three bytes a pixel (red, green, blue), rows top to bottom, no padding:
// what the window shows of a photo.
struct ColourImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels; // width * height * 3 bytes
};

// A JPEG, PNG, TIFF (first image) or BMP decoded to grey through MuPDF, its declared size read
// first; pictures longer than `max_side` are subsampled while they are decoded (JPEG) or
// right after, so that no more than a few bytes a declared pixel are ever held. A photo whose
// Exif data names a turn or a mirroring is set the way it is meant to be seen.
GrayImage decode_picture(std::string_view bytes, int max_side = MAX_PICTURE_SIDE);
// The same in colour, within the same bounds and of the same size as the grey picture.
ColourImage decode_colour_picture(std::string_view bytes, int max_side = MAX_PICTURE_SIDE);

// The same for a file, read whole (within MAX_PICTURE_FILE_BYTES).
GrayImage read_picture_file(const std::string &path, int max_side = MAX_PICTURE_SIDE);
ColourImage read_colour_picture_file(const std::string &path, int max_side = MAX_PICTURE_SIDE);

} // namespace invoice_parser::image
