#include "image/picture_file.h"

#include "image/qr_decode.h"
#include "path_rules.h"

extern "C" {
#include <mupdf/fitz.h>
}

#include <algorithm>
#include <array>
#include <fstream>
#include <memory>

namespace invoice_parser::image {

namespace {

void quiet(void *, const char *) {}

struct ContextDeleter {
    void operator()(fz_context *ctx) const { fz_drop_context(ctx); }
};

// Decoded samples, `n` bytes a pixel, rows top to bottom.
struct Samples {
    int width = 0;
    int height = 0;
    int n = 1;
    std::vector<std::uint8_t> bytes;
};

// The samples set the way the picture is meant to be seen: a phone stores its photo as the
// sensor took it and names in the picture's Exif data the turn (and, for some front cameras,
// the mirroring) that shows it. `orientation` is MuPDF's: 1 to 4 turn it 0, 90, 180 and 270
// degrees anticlockwise, 5 to 8 mirror it left to right first.
Samples oriented(Samples in, int orientation) {
    if (orientation < 2 || orientation > 8)
        return in;
    const bool mirror = orientation >= 5;
    const int clockwise = (4 - (orientation - 1) % 4) % 4;
    const int w = in.width, h = in.height, n = in.n;
    Samples out{clockwise % 2 != 0 ? h : w, clockwise % 2 != 0 ? w : h, n, {}};
    out.bytes.resize(in.bytes.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int mx = mirror ? w - 1 - x : x;
            int nx = mx, ny = y;
            if (clockwise == 1) { // the left column becomes the top row
                nx = h - 1 - y;
                ny = mx;
            } else if (clockwise == 2) {
                nx = w - 1 - mx;
                ny = h - 1 - y;
            } else if (clockwise == 3) {
                nx = y;
                ny = w - 1 - mx;
            }
            std::copy_n(in.bytes.begin() + (static_cast<std::ptrdiff_t>(y) * w + x) * n, n,
                        out.bytes.begin() + (static_cast<std::ptrdiff_t>(ny) * out.width + nx) * n);
        }
    return out;
}

// Shrunk by whole-pixel averaging as `downscaled` shrinks a grey picture, so that a picture
// decoded in colour has the size of the same picture decoded in grey.
Samples shrunk(const Samples &in, int max_side) {
    const int longer = std::max(in.width, in.height);
    if (max_side <= 0 || longer <= max_side)
        return in;
    const int f = (longer + max_side - 1) / max_side;
    Samples out{std::max(1, in.width / f), std::max(1, in.height / f), in.n, {}};
    out.bytes.resize(static_cast<std::size_t>(out.width) * out.height * out.n);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            for (int c = 0; c < in.n; ++c) {
                unsigned sum = 0;
                for (int dy = 0; dy < f; ++dy)
                    for (int dx = 0; dx < f; ++dx)
                        sum += in.bytes[(static_cast<std::size_t>(y * f + dy) * in.width + x * f +
                                         dx) *
                                            in.n +
                                        c];
                out.bytes[(static_cast<std::size_t>(y) * out.width + x) * in.n + c] =
                    static_cast<std::uint8_t>(sum / static_cast<unsigned>(f * f));
            }
    return out;
}

// The picture in grey (n = 1) or RGB (n = 3), turned as its Exif data says, at most about
// twice `side` on its longer side.
Samples decode_samples(std::string_view bytes, int side, int n_out) {
    const std::unique_ptr<fz_context, ContextDeleter> owner(
        fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT));
    fz_context *ctx = owner.get();
    if (ctx == nullptr)
        throw std::runtime_error("cannot create a MuPDF context");
    fz_set_warning_callback(ctx, quiet, nullptr);
    fz_set_error_callback(ctx, quiet, nullptr);
    fz_var(side);

    fz_buffer *buffer = nullptr;
    fz_image *image = nullptr;
    fz_pixmap *pix = nullptr;
    fz_pixmap *converted = nullptr;
    std::string refusal;
    Samples out;
    int orientation = 0;
    fz_var(buffer);
    fz_var(image);
    fz_var(pix);
    fz_var(converted);
    fz_var(orientation);
    fz_try(ctx) {
        buffer = fz_new_buffer_from_copied_data(
            ctx, reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
        // Reads the header only: the size is known before any pixel is.
        image = fz_new_image_from_buffer(ctx, buffer);
        const auto declared = static_cast<std::size_t>(std::max(image->w, 0)) *
                              static_cast<std::size_t>(std::max(image->h, 0));
        if (image->w <= 0 || image->h <= 0) {
            refusal = "图像没有尺寸";
        } else if (declared > MAX_DECLARED_PIXELS) {
            refusal = "图像过大: " + std::to_string(image->w) + " x " + std::to_string(image->h) +
                      " 像素，超过 " + std::to_string(MAX_DECLARED_PIXELS >> 20) +
                      " 百万像素的上限";
        } else {
            orientation = fz_image_orientation(ctx, image);
            const int longer = std::max(image->w, image->h);
            const double f = longer > side ? static_cast<double>(side) / longer : 1.0;
            int w = std::max(1, static_cast<int>(image->w * f));
            int h = std::max(1, static_cast<int>(image->h * f));
            // The transform the picture is drawn with: MuPDF subsamples by powers of two down
            // to it while decoding.
            fz_matrix ctm = fz_scale(static_cast<float>(w), static_cast<float>(h));
            pix = fz_get_pixmap_from_image(ctx, image, nullptr, &ctm, &w, &h);
            // Transparency is kept through the conversion and laid over white paper after.
            const bool alpha = fz_pixmap_alpha(ctx, pix) != 0;
            converted =
                fz_convert_pixmap(ctx, pix, n_out == 1 ? fz_device_gray(ctx) : fz_device_rgb(ctx),
                                  nullptr, nullptr, fz_default_color_params, alpha ? 1 : 0);
            out.width = fz_pixmap_width(ctx, converted);
            out.height = fz_pixmap_height(ctx, converted);
            out.n = n_out;
            const unsigned char *samples = fz_pixmap_samples(ctx, converted);
            const auto stride = static_cast<std::size_t>(fz_pixmap_stride(ctx, converted));
            const int n = fz_pixmap_components(ctx, converted);
            out.bytes.resize(static_cast<std::size_t>(out.width) * out.height * n_out);
            std::size_t i = 0;
            for (int y = 0; y < out.height; ++y) {
                const unsigned char *row = samples + y * stride;
                for (int x = 0; x < out.width; ++x) {
                    const unsigned char *p = row + static_cast<std::ptrdiff_t>(x) * n;
                    // Samples with alpha are premultiplied: over white, value + (255 - alpha).
                    for (int c = 0; c < n_out; ++c)
                        out.bytes[i++] =
                            alpha ? static_cast<std::uint8_t>(std::min(255, p[c] + 255 - p[n_out]))
                                  : p[c];
                }
            }
        }
    }
    fz_always(ctx) {
        fz_drop_pixmap(ctx, converted);
        fz_drop_pixmap(ctx, pix);
        fz_drop_image(ctx, image);
        fz_drop_buffer(ctx, buffer);
    }
    fz_catch(ctx) {
        throw PictureRefused(std::string("无法解码图像: ") + fz_caught_message(ctx));
    }
    if (!refusal.empty())
        throw PictureRefused(refusal);
    return oriented(std::move(out), orientation);
}

} // namespace

GrayImage decode_picture(std::string_view bytes, int max_side) {
    const int side = std::clamp(max_side, 1, MAX_PICTURE_SIDE);
    Samples s = decode_samples(bytes, side, 1);
    return downscaled(GrayImage{s.width, s.height, std::move(s.bytes)}, side);
}

ColourImage decode_colour_picture(std::string_view bytes, int max_side) {
    const int side = std::clamp(max_side, 1, MAX_PICTURE_SIDE);
    Samples s = shrunk(decode_samples(bytes, side, 3), side);
    return ColourImage{s.width, s.height, std::move(s.bytes)};
}

namespace {

std::string read_picture_bytes(const std::string &path) {
    if (is_special_file(path))
        throw PictureRefused("无法读取图像: 不是普通文件");
    // The size first, so that a huge file is never read; the bound below holds a file that
    // grows meanwhile.
    const auto too_large = [] {
        return PictureRefused("图像文件过大: 超过 " + std::to_string(MAX_PICTURE_FILE_BYTES >> 20) +
                              " MB");
    };
    if (is_larger_than(path, MAX_PICTURE_FILE_BYTES))
        throw too_large();
    std::ifstream in(to_fs_path(path), std::ios::binary);
    if (!in)
        throw PictureRefused("无法打开图像文件");
    std::string bytes;
    std::array<char, 64 * 1024> chunk;
    while (in.read(chunk.data(), chunk.size()) || in.gcount() > 0) {
        bytes.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
        if (bytes.size() > MAX_PICTURE_FILE_BYTES)
            throw too_large();
    }
    if (in.bad())
        throw PictureRefused("读取图像文件出错");
    return bytes;
}

} // namespace

GrayImage read_picture_file(const std::string &path, int max_side) {
    return decode_picture(read_picture_bytes(path), max_side);
}

ColourImage read_colour_picture_file(const std::string &path, int max_side) {
    return decode_colour_picture(read_picture_bytes(path), max_side);
}

} // namespace invoice_parser::image
