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

} // namespace

GrayImage decode_picture(std::string_view bytes, int max_side) {
    const std::unique_ptr<fz_context, ContextDeleter> owner(
        fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT));
    fz_context *ctx = owner.get();
    if (ctx == nullptr)
        throw std::runtime_error("cannot create a MuPDF context");
    fz_set_warning_callback(ctx, quiet, nullptr);
    fz_set_error_callback(ctx, quiet, nullptr);
    int side = std::clamp(max_side, 1, MAX_PICTURE_SIDE);
    fz_var(side);

    fz_buffer *buffer = nullptr;
    fz_image *image = nullptr;
    fz_pixmap *pix = nullptr;
    fz_pixmap *gray = nullptr;
    std::string refusal;
    GrayImage out;
    fz_var(buffer);
    fz_var(image);
    fz_var(pix);
    fz_var(gray);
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
            gray = fz_convert_pixmap(ctx, pix, fz_device_gray(ctx), nullptr, nullptr,
                                     fz_default_color_params, alpha ? 1 : 0);
            out.width = fz_pixmap_width(ctx, gray);
            out.height = fz_pixmap_height(ctx, gray);
            const unsigned char *samples = fz_pixmap_samples(ctx, gray);
            const auto stride = static_cast<std::size_t>(fz_pixmap_stride(ctx, gray));
            const int n = fz_pixmap_components(ctx, gray);
            out.pixels.resize(static_cast<std::size_t>(out.width) * out.height);
            for (int y = 0; y < out.height; ++y) {
                const unsigned char *row = samples + y * stride;
                for (int x = 0; x < out.width; ++x) {
                    const unsigned char *p = row + static_cast<std::ptrdiff_t>(x) * n;
                    // Samples with alpha are premultiplied: over white, grey + (255 - alpha).
                    out.pixels[static_cast<std::size_t>(y) * out.width + x] =
                        alpha ? static_cast<std::uint8_t>(std::min(255, p[0] + 255 - p[1])) : p[0];
                }
            }
        }
    }
    fz_always(ctx) {
        fz_drop_pixmap(ctx, gray);
        fz_drop_pixmap(ctx, pix);
        fz_drop_image(ctx, image);
        fz_drop_buffer(ctx, buffer);
    }
    fz_catch(ctx) {
        throw PictureRefused(std::string("无法解码图像: ") + fz_caught_message(ctx));
    }
    if (!refusal.empty())
        throw PictureRefused(refusal);
    return downscaled(out, side);
}

GrayImage read_picture_file(const std::string &path, int max_side) {
    if (is_special_file(path))
        throw PictureRefused("无法读取图像: 不是普通文件");
    std::ifstream in(to_fs_path(path), std::ios::binary);
    if (!in)
        throw PictureRefused("无法打开图像文件");
    std::string bytes;
    std::array<char, 64 * 1024> chunk;
    while (in.read(chunk.data(), chunk.size()) || in.gcount() > 0) {
        bytes.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
        if (bytes.size() > MAX_PICTURE_FILE_BYTES)
            throw PictureRefused("图像文件过大: 超过 " +
                                 std::to_string(MAX_PICTURE_FILE_BYTES >> 20) + " MB");
    }
    if (in.bad())
        throw PictureRefused("读取图像文件出错");
    return decode_picture(bytes, max_side);
}

} // namespace invoice_parser::image
