#include "image/qr_decode.h"

#ifndef INVOICE_NO_QR_DECODER
#include <zbar.h>
#endif

#include <algorithm>
#include <cmath>
#include <memory>

namespace invoice_parser::image {

namespace {

#ifndef INVOICE_NO_QR_DECODER
// zbar's C interface, which its header wraps in a namespace for C++.
using namespace zbar;
#endif

// Pictures are scanned at most this large; the thresholding's running sums fit 32 bits below it.
constexpr int MAX_SCAN_SIDE = 4096;
constexpr std::size_t MAX_SCAN_PIXELS = std::size_t{4096} * 4096;
// The white border added around a picture, in pixels: a code's quiet zone is four modules.
constexpr int BORDER = 16;

std::size_t area(const GrayImage &p) {
    return static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height);
}

#ifdef INVOICE_NO_QR_DECODER
// A build without a decoder reads no code; the parsers then keep the text's values.
std::vector<QrCode> scan(const GrayImage &, double, int) {
    return {};
}
#else
// zbar's orientation of a code into the quarter turns that set the picture upright.
int turns_from(zbar_orientation_t o) {
    switch (o) {
    case ZBAR_ORIENT_RIGHT: // the code's top faces right: the picture was turned clockwise
        return 3;
    case ZBAR_ORIENT_DOWN:
        return 2;
    case ZBAR_ORIENT_LEFT:
        return 1;
    default:
        return 0;
    }
}

struct ScannerDeleter {
    void operator()(zbar_image_scanner_t *s) const { zbar_image_scanner_destroy(s); }
};
struct ImageDeleter {
    void operator()(zbar_image_t *i) const { zbar_image_destroy(i); }
};

// One zbar pass over the picture; coordinates mapped back through `scale` and `offset`.
std::vector<QrCode> scan(const GrayImage &p, double scale, int offset) {
    if (p.width <= 0 || p.height <= 0)
        return {};
    const std::unique_ptr<zbar_image_scanner_t, ScannerDeleter> scanner(
        zbar_image_scanner_create());
    zbar_image_scanner_set_config(scanner.get(), ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
    zbar_image_scanner_set_config(scanner.get(), ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
    // The codes' bytes as written: invoices write ASCII, and a guessed charset would only
    // garble what is not.
    zbar_image_scanner_set_config(scanner.get(), ZBAR_QRCODE, ZBAR_CFG_BINARY, 1);
    const std::unique_ptr<zbar_image_t, ImageDeleter> image(zbar_image_create());
    zbar_image_set_format(image.get(), zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(image.get(), static_cast<unsigned>(p.width),
                        static_cast<unsigned>(p.height));
    zbar_image_set_data(image.get(), p.pixels.data(), area(p), nullptr);
    std::vector<QrCode> out;
    if (zbar_scan_image(scanner.get(), image.get()) <= 0)
        return out;
    for (const zbar_symbol_t *s = zbar_image_first_symbol(image.get()); s != nullptr;
         s = zbar_symbol_next(s)) {
        if (zbar_symbol_get_type(s) != ZBAR_QRCODE)
            continue;
        QrCode code;
        code.text.assign(zbar_symbol_get_data(s), zbar_symbol_get_data_length(s));
        code.quarter_turns = turns_from(zbar_symbol_get_orientation(s));
        const unsigned n = zbar_symbol_get_loc_size(s);
        int x0 = p.width, y0 = p.height, x1 = 0, y1 = 0;
        for (unsigned i = 0; i < n; ++i) {
            x0 = std::min(x0, zbar_symbol_get_loc_x(s, i));
            x1 = std::max(x1, zbar_symbol_get_loc_x(s, i));
            y0 = std::min(y0, zbar_symbol_get_loc_y(s, i));
            y1 = std::max(y1, zbar_symbol_get_loc_y(s, i));
        }
        const auto back = [&](int v) {
            return static_cast<int>(std::lround((v - offset) / scale));
        };
        code.x0 = back(std::min(x0, x1));
        code.y0 = back(std::min(y0, y1));
        code.x1 = back(x1);
        code.y1 = back(y1);
        if (std::none_of(out.begin(), out.end(),
                         [&](const QrCode &c) { return c.text == code.text; }))
            out.push_back(std::move(code));
    }
    return out;
}
#endif

GrayImage bordered(const GrayImage &p) {
    GrayImage out;
    out.width = p.width + 2 * BORDER;
    out.height = p.height + 2 * BORDER;
    out.pixels.assign(area(out), 255);
    for (int y = 0; y < p.height; ++y)
        std::copy_n(p.pixels.begin() + static_cast<std::ptrdiff_t>(y) * p.width, p.width,
                    out.pixels.begin() + static_cast<std::ptrdiff_t>(y + BORDER) * out.width +
                        BORDER);
    return out;
}

// Black where a pixel is darker than its neighbourhood's mean: evens out shadows and faint
// print. The neighbourhood spans several modules of any code the picture may hold.
GrayImage thresholded(const GrayImage &p) {
    const int w = p.width, h = p.height;
    const int radius = std::max(8, std::min(w, h) / 16);
    std::vector<std::uint32_t> sums(static_cast<std::size_t>(w + 1) * (h + 1), 0);
    const auto at = [&](int x, int y) -> std::uint32_t & {
        return sums[static_cast<std::size_t>(y) * (w + 1) + x];
    };
    for (int y = 0; y < h; ++y) {
        std::uint32_t row = 0;
        for (int x = 0; x < w; ++x) {
            row += p.at(x, y);
            at(x + 1, y + 1) = at(x + 1, y) + row;
        }
    }
    GrayImage out{w, h, std::vector<std::uint8_t>(area(p))};
    for (int y = 0; y < h; ++y) {
        const int ya = std::max(0, y - radius), yb = std::min(h, y + radius + 1);
        for (int x = 0; x < w; ++x) {
            const int xa = std::max(0, x - radius), xb = std::min(w, x + radius + 1);
            const std::uint32_t sum = at(xb, yb) - at(xa, yb) - at(xb, ya) + at(xa, ya);
            const auto count = static_cast<std::uint32_t>((xb - xa) * (yb - ya));
            // A small margin keeps flat areas (paper, a solid block) from turning to noise.
            const bool black = p.at(x, y) * count + 8 * count < sum;
            out.pixels[static_cast<std::size_t>(y) * w + x] = black ? 0 : 255;
        }
    }
    return out;
}

// Black where a pixel is darker than its neighbourhood's mean lowered by a share of how little
// the neighbourhood's grey varies (Sauvola's threshold, mean x (1 + k (deviation / 128 - 1))):
// a blurred code's modules, grey between grey, stand apart from each other where the mean's
// margin would join them. The window's sums are kept a row and a column at a time.
GrayImage sauvola(const GrayImage &p, int radius, double k) {
    const int w = p.width, h = p.height;
    GrayImage out{w, h, std::vector<std::uint8_t>(area(p), 255)};
    std::vector<std::uint64_t> col_sum(static_cast<std::size_t>(w), 0), col_sq(col_sum);
    const auto add_row = [&](int y, int sign) {
        for (int x = 0; x < w; ++x) {
            const std::uint64_t v = p.at(x, y);
            if (sign > 0) {
                col_sum[static_cast<std::size_t>(x)] += v;
                col_sq[static_cast<std::size_t>(x)] += v * v;
            } else {
                col_sum[static_cast<std::size_t>(x)] -= v;
                col_sq[static_cast<std::size_t>(x)] -= v * v;
            }
        }
    };
    for (int y = 0; y < std::min(h, radius); ++y)
        add_row(y, 1);
    for (int y = 0; y < h; ++y) {
        if (y + radius < h)
            add_row(y + radius, 1);
        if (y - radius - 1 >= 0)
            add_row(y - radius - 1, -1);
        const int rows = std::min(h, y + radius + 1) - std::max(0, y - radius);
        std::uint64_t sum = 0, sq = 0;
        for (int x = 0; x < std::min(w, radius); ++x) {
            sum += col_sum[static_cast<std::size_t>(x)];
            sq += col_sq[static_cast<std::size_t>(x)];
        }
        for (int x = 0; x < w; ++x) {
            if (x + radius < w) {
                sum += col_sum[static_cast<std::size_t>(x + radius)];
                sq += col_sq[static_cast<std::size_t>(x + radius)];
            }
            if (x - radius - 1 >= 0) {
                sum -= col_sum[static_cast<std::size_t>(x - radius - 1)];
                sq -= col_sq[static_cast<std::size_t>(x - radius - 1)];
            }
            const double n =
                static_cast<double>(rows) *
                static_cast<double>(std::min(w, x + radius + 1) - std::max(0, x - radius));
            const double mean = static_cast<double>(sum) / n;
            const double deviation =
                std::sqrt(std::max(0.0, static_cast<double>(sq) / n - mean * mean));
            if (p.at(x, y) < mean * (1 + k * (deviation / 128 - 1)))
                out.pixels[static_cast<std::size_t>(y) * w + x] = 0;
        }
    }
    return out;
}

// Twice the size, each new pixel the mean of its nearest neighbours.
GrayImage doubled(const GrayImage &p) {
    GrayImage out{p.width * 2, p.height * 2, {}};
    out.pixels.resize(area(out));
    for (int y = 0; y < out.height; ++y) {
        const int sy0 = y / 2, sy1 = std::min(p.height - 1, sy0 + (y % 2));
        for (int x = 0; x < out.width; ++x) {
            const int sx0 = x / 2, sx1 = std::min(p.width - 1, sx0 + (x % 2));
            const int v = p.at(sx0, sy0) + p.at(sx1, sy0) + p.at(sx0, sy1) + p.at(sx1, sy1);
            out.pixels[static_cast<std::size_t>(y) * out.width + x] =
                static_cast<std::uint8_t>((v + 2) / 4);
        }
    }
    return out;
}

} // namespace

GrayImage downscaled(const GrayImage &picture, int max_side) {
    const int longer = std::max(picture.width, picture.height);
    if (max_side <= 0 || longer <= max_side)
        return picture;
    GrayImage out;
    out.pixels = box_averaged(picture.pixels.data(), picture.width, picture.height, 1, max_side,
                              out.width, out.height);
    return out;
}

GrayImage rotated(const GrayImage &picture, int quarter_turns) {
    const int t = ((quarter_turns % 4) + 4) % 4;
    if (t == 0)
        return picture;
    const int w = picture.width, h = picture.height;
    GrayImage out;
    out.width = t == 2 ? w : h;
    out.height = t == 2 ? h : w;
    out.pixels.resize(area(picture));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int nx = 0, ny = 0;
            if (t == 1) { // clockwise: the left column becomes the top row
                nx = h - 1 - y;
                ny = x;
            } else if (t == 2) {
                nx = w - 1 - x;
                ny = h - 1 - y;
            } else {
                nx = y;
                ny = w - 1 - x;
            }
            out.pixels[static_cast<std::size_t>(ny) * out.width + nx] = picture.at(x, y);
        }
    return out;
}

std::vector<QrCode> decode_qr(const GrayImage &picture, bool quick) {
    if (picture.width <= 0 || picture.height <= 0 || picture.pixels.size() < area(picture))
        return {};
    if (area(picture) > MAX_SCAN_PIXELS ||
        std::max(picture.width, picture.height) > MAX_SCAN_SIDE) {
        const GrayImage small = downscaled(picture, MAX_SCAN_SIDE);
        // Each side by its own factor: a side shorter than the factor keeps one pixel.
        const double fx = static_cast<double>(small.width) / picture.width;
        const double fy = static_cast<double>(small.height) / picture.height;
        std::vector<QrCode> codes = decode_qr(small, quick);
        for (QrCode &c : codes) {
            c.x0 = static_cast<int>(c.x0 / fx);
            c.y0 = static_cast<int>(c.y0 / fy);
            c.x1 = static_cast<int>(c.x1 / fx);
            c.y1 = static_cast<int>(c.y1 / fy);
        }
        return codes;
    }
    std::vector<QrCode> codes;
    if (!quick) {
        codes = scan(picture, 1, 0);
        if (!codes.empty())
            return codes;
    }
    codes = scan(bordered(picture), 1, BORDER);
    if (!codes.empty())
        return codes;
    codes = scan(bordered(thresholded(picture)), 1, BORDER);
    if (!codes.empty() || quick)
        return codes;
    if (area(picture) * 4 <= MAX_SCAN_PIXELS) {
        const GrayImage large = doubled(picture);
        codes = scan(bordered(large), 2, BORDER);
        if (!codes.empty())
            return codes;
        // Out of focus: the modules' edges found again at twice the size.
        codes = scan(bordered(sauvola(large, 12, 0.1)), 2, BORDER);
        if (!codes.empty())
            return codes;
    }
    const int longer = std::max(picture.width, picture.height);
    if (longer >= 200) {
        const GrayImage half = downscaled(picture, longer / 2);
        codes = scan(bordered(half), static_cast<double>(half.width) / picture.width, BORDER);
    }
    return codes;
}

} // namespace invoice_parser::image
