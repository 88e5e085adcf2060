/*
 * Turns a picture file, or a PDF's first page, into tightly packed grey bytes through MuPDF. Each
 * call makes its own context and drops it last, so calls share no state here. MuPDF errors jump to
 * the catch block, which turns them into an empty picture.
 */
#include "gray_load.h"

#include <mupdf/fitz.h>

namespace test_support {

invoice_parser::image::GrayImage load_gray(const std::string &path) {
    invoice_parser::image::GrayImage out;
    fz_context *ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (ctx == nullptr)
        return out;
    fz_image *image = nullptr;
    fz_pixmap *pix = nullptr, *gray = nullptr;
    // MuPDF raises errors by longjmp; fz_var keeps these pointers' current values readable in the
    // cleanup block after such a jump.
    fz_var(image);
    fz_var(pix);
    fz_var(gray);
    fz_try(ctx) {
        image = fz_new_image_from_file(ctx, path.c_str());
        pix = fz_get_pixmap_from_image(ctx, image, nullptr, nullptr, nullptr, nullptr);
        // Whatever colour space the file has becomes one byte a pixel, with alpha dropped, which
        // the copy below relies on.
        gray = fz_convert_pixmap(ctx, pix, fz_device_gray(ctx), nullptr, nullptr,
                                 fz_default_color_params, 0);
        out.width = fz_pixmap_width(ctx, gray);
        out.height = fz_pixmap_height(ctx, gray);
        const unsigned char *samples = fz_pixmap_samples(ctx, gray);
        // Rows may be padded, so source and target index differently: with width 3 and stride 4,
        // pixel x 1, y 2 moves from byte 9 to byte 7.
        const std::ptrdiff_t stride = fz_pixmap_stride(ctx, gray);
        out.pixels.resize(static_cast<std::size_t>(out.width) * out.height);
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x)
                out.pixels[static_cast<std::size_t>(y) * out.width + x] = samples[y * stride + x];
    }
    fz_always(ctx) {
        fz_drop_pixmap(ctx, gray);
        fz_drop_pixmap(ctx, pix);
        fz_drop_image(ctx, image);
    }
    fz_catch(ctx) {
        out = {};
    }
    fz_drop_context(ctx);
    return out;
}

invoice_parser::image::GrayImage render_gray(const std::string &pdf_path, int dpi) {
    invoice_parser::image::GrayImage out;
    fz_context *ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (ctx == nullptr)
        return out;
    fz_document *doc = nullptr;
    fz_pixmap *pix = nullptr;
    fz_var(doc);
    fz_var(pix);
    fz_try(ctx) {
        // A new context knows no document formats, so this must come before opening.
        fz_register_document_handlers(ctx);
        doc = fz_open_document(ctx, pdf_path.c_str());
        // PDF units are 1/72 inch: 144 dpi gives zoom 2.
        const float zoom = static_cast<float>(dpi) / 72.0f;
        pix = fz_new_pixmap_from_page_number(ctx, doc, 0, fz_scale(zoom, zoom), fz_device_gray(ctx),
                                             0);
        out.width = fz_pixmap_width(ctx, pix);
        out.height = fz_pixmap_height(ctx, pix);
        const unsigned char *samples = fz_pixmap_samples(ctx, pix);
        const std::ptrdiff_t stride = fz_pixmap_stride(ctx, pix);
        out.pixels.resize(static_cast<std::size_t>(out.width) * out.height);
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x)
                out.pixels[static_cast<std::size_t>(y) * out.width + x] = samples[y * stride + x];
    }
    fz_always(ctx) {
        fz_drop_pixmap(ctx, pix);
        fz_drop_document(ctx, doc);
    }
    fz_catch(ctx) {
        // Discards sizes already set when a later step failed.
        out = {};
    }
    fz_drop_context(ctx);
    return out;
}

} // namespace test_support
