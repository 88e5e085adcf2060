#include "image/invoice_images.h"

#include "image/picture_file.h"
#include "ofd/ofd_zip.h"
#include "path_rules.h"
#include "pdf/pdf_document.h"

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace invoice_parser::image {

namespace {

// A photo is first scanned whole at this size: a code filling a tenth of its width keeps
// modules of about five pixels.
constexpr int WHOLE_SIDE = 1600;
// Failing that, tiles of this side, half overlapping, over the photo as taken: a code a hundred
// pixels wide in a 12-megapixel photo lies whole in one of them, away from the page's print
// that can mislead a search over the whole.
constexpr int TILE = 400;
// A tile with fewer sharp steps between neighbours (on every fourth row) holds no code: the desk
// around a page, the paper's margins.
constexpr int STEP_CONTRAST = 48;
constexpr int MIN_STEPS = 16;
// Pages of a PDF rendered, from the first: an invoice prints its code on its first page.
constexpr int MAX_PAGES = 2;
// Pages are rendered at about 300 dpi.
constexpr float RENDER_DPI = 300;

GrayImage crop(const GrayImage &p, int x0, int y0, int w, int h) {
    GrayImage out{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h)};
    for (int y = 0; y < h; ++y)
        std::copy_n(p.pixels.begin() + static_cast<std::ptrdiff_t>(y0 + y) * p.width + x0, w,
                    out.pixels.begin() + static_cast<std::ptrdiff_t>(y) * w);
    return out;
}

// Codes found in a part of a scaled copy, placed in the picture: the part's top left corner
// at (x0, y0) of the copy, which is `scale` times the picture's size.
void map_back(std::vector<QrCode> &codes, double scale, int x0, int y0) {
    for (QrCode &c : codes) {
        c.x0 = static_cast<int>((c.x0 + x0) / scale);
        c.y0 = static_cast<int>((c.y0 + y0) / scale);
        c.x1 = static_cast<int>((c.x1 + x0) / scale);
        c.y1 = static_cast<int>((c.y1 + y0) / scale);
    }
}

bool may_hold_code(const GrayImage &p, int x0, int y0, int w, int h) {
    int steps = 0;
    for (int y = y0; y < y0 + h; y += 4)
        for (int x = x0 + 1; x < x0 + w; ++x)
            if (std::abs(p.at(x, y) - p.at(x - 1, y)) > STEP_CONTRAST && ++steps >= MIN_STEPS)
                return true;
    return false;
}

double scale_of(const GrayImage &small, const GrayImage &picture) {
    return picture.width > 0 ? static_cast<double>(small.width) / picture.width : 1.0;
}

bool is_picture_name(const std::string &name) {
    return is_image_format(name, PathStyle::Posix);
}

// The largest picture an OFD package holds: an image-only page's scan outweighs any seal.
std::string ofd_page_picture(const std::string &path) {
    OfdPackage package(path);
    std::string best;
    for (std::size_t i = 0; i < package.names().size(); ++i) {
        if (!is_picture_name(package.names()[i]))
            continue;
        std::string bytes = package.read_bytes(i);
        if (bytes.size() > best.size())
            best = std::move(bytes);
    }
    if (best.empty())
        throw std::runtime_error("OFD 中没有图像");
    return best;
}

// Counts the pixels the images a page draws declare, and the most scans a JPEG of them has.
struct ImageCounter {
    fz_device super;
    std::size_t pixels;
    std::size_t most_scans;
};

void count_image(fz_context *ctx, fz_device *dev, fz_image *image) {
    auto *d = reinterpret_cast<ImageCounter *>(dev);
    d->pixels += static_cast<std::size_t>(std::max(image->w, 0)) *
                 static_cast<std::size_t>(std::max(image->h, 0));
    const fz_compressed_buffer *compressed = fz_compressed_image_buffer(ctx, image);
    if (compressed != nullptr && compressed->buffer != nullptr &&
        compressed->params.type == FZ_IMAGE_JPEG)
        d->most_scans = std::max(
            d->most_scans, jpeg_scan_count(compressed->buffer->data, compressed->buffer->len));
}
void counter_fill_image(fz_context *ctx, fz_device *dev, fz_image *image, fz_matrix, float,
                        fz_color_params) {
    count_image(ctx, dev, image);
}
void counter_fill_image_mask(fz_context *ctx, fz_device *dev, fz_image *image, fz_matrix,
                             fz_colorspace *, const float *, float, fz_color_params) {
    count_image(ctx, dev, image);
}
void counter_clip_image_mask(fz_context *ctx, fz_device *dev, fz_image *image, fz_matrix, fz_rect) {
    count_image(ctx, dev, image);
}

// The page in grey (GrayImage) or in colour (ColourImage): the same size either way.
template <class Image> Image render_page(fz_context *ctx, pdf_document *doc, int index) {
    constexpr int n = std::is_same_v<Image, GrayImage> ? 1 : 3;
    fz_page *page = nullptr;
    fz_device *counter = nullptr;
    fz_pixmap *pix = nullptr;
    std::size_t declared = 0, scans = 0;
    Image out;
    fz_var(page);
    fz_var(counter);
    fz_var(pix);
    fz_var(declared);
    fz_var(scans);
    fz_try(ctx) {
        page = fz_load_page(ctx, &doc->super, index);
        // The page's images are decoded whole whatever the rendering's size: their declared
        // pixels are counted before any is.
        auto *c = fz_new_derived_device(ctx, ImageCounter);
        counter = &c->super;
        c->pixels = 0;
        c->most_scans = 0;
        c->super.fill_image = counter_fill_image;
        c->super.fill_image_mask = counter_fill_image_mask;
        c->super.clip_image_mask = counter_clip_image_mask;
        fz_run_page_contents(ctx, page, counter, fz_identity, nullptr);
        fz_close_device(ctx, counter);
        declared = c->pixels;
        scans = c->most_scans;
        // MuPDF decodes the page's images itself, out of reach of a cancel: the bounds on their
        // pixels and scans are what bounds that work.
        if (declared <= MAX_DECLARED_PIXELS && scans <= MAX_JPEG_SCANS &&
            !picture_cancel_requested()) {
            const fz_rect bounds = fz_bound_page(ctx, page);
            const float longer = std::max(bounds.x1 - bounds.x0, bounds.y1 - bounds.y0);
            float scale = RENDER_DPI / 72;
            if (longer * scale > MAX_PICTURE_SIDE)
                scale = MAX_PICTURE_SIDE / std::max(longer, 1.0f);
            pix = fz_new_pixmap_from_page(ctx, page, fz_scale(scale, scale),
                                          n == 1 ? fz_device_gray(ctx) : fz_device_rgb(ctx), 0);
            out.width = fz_pixmap_width(ctx, pix);
            out.height = fz_pixmap_height(ctx, pix);
            const unsigned char *samples = fz_pixmap_samples(ctx, pix);
            const auto stride = static_cast<std::size_t>(fz_pixmap_stride(ctx, pix));
            const auto row = static_cast<std::size_t>(out.width) * n;
            out.pixels.resize(row * out.height);
            for (int y = 0; y < out.height; ++y)
                std::copy_n(samples + y * stride, row,
                            out.pixels.begin() + static_cast<std::ptrdiff_t>(y * row));
        }
    }
    fz_always(ctx) {
        fz_drop_pixmap(ctx, pix);
        fz_drop_device(ctx, counter);
        fz_drop_page(ctx, page);
    }
    fz_catch(ctx) {
        throw std::runtime_error("无法渲染第 " + std::to_string(index + 1) +
                                 " 页: " + fz_caught_message(ctx));
    }
    if (scans > MAX_JPEG_SCANS)
        throw PictureRefused("第 " + std::to_string(index + 1) +
                             " 页的 JPEG 图像扫描过多: " + std::to_string(scans) + " 次，超过 " +
                             std::to_string(MAX_JPEG_SCANS) + " 次的上限");
    if (picture_cancel_requested())
        throw PictureRefused("图像解码已取消");
    if (declared > MAX_DECLARED_PIXELS)
        throw PictureRefused("第 " + std::to_string(index + 1) + " 页的图像过大: 共 " +
                             std::to_string(declared) + " 像素，超过 " +
                             std::to_string(MAX_DECLARED_PIXELS >> 20) + " 百万像素的上限");
    return out;
}

} // namespace

std::vector<QrCode> find_qr_codes(const GrayImage &picture) {
    if (picture.width <= 0 || picture.height <= 0)
        return {};
    const GrayImage whole = downscaled(picture, WHOLE_SIDE);
    std::vector<QrCode> codes = decode_qr(whole);
    if (!codes.empty() || std::max(picture.width, picture.height) <= TILE) {
        map_back(codes, scale_of(whole, picture), 0, 0);
        return codes;
    }
    const GrayImage large = downscaled(picture, MAX_PICTURE_SIDE);
    const int step = TILE / 2;
    for (int y0 = 0; y0 < large.height; y0 += step) {
        for (int x0 = 0; x0 < large.width; x0 += step) {
            const int w = std::min(TILE, large.width - x0), h = std::min(TILE, large.height - y0);
            if (may_hold_code(large, x0, y0, w, h)) {
                codes = decode_qr(crop(large, x0, y0, w, h), true);
                if (!codes.empty()) {
                    map_back(codes, scale_of(large, picture), x0, y0);
                    return codes;
                }
            }
            if (x0 + TILE >= large.width)
                break;
        }
        if (y0 + TILE >= large.height)
            break;
    }
    return {};
}

void settle_codes(InvoiceImages &images) {
    std::optional<int> turns;
    for (const GrayImage &page : images.pages) {
        for (const QrCode &code : find_qr_codes(page)) {
            if (std::find(images.qr_texts.begin(), images.qr_texts.end(), code.text) !=
                images.qr_texts.end())
                continue;
            images.qr_texts.push_back(code.text);
            std::optional<QrPayload> record = parse_qr_payload(code.text);
            // The invoice's own code sets the page upright; another code only when it is alone.
            if (record && !images.qr) {
                images.qr = std::move(record);
                turns = code.quarter_turns;
            } else if (!turns) {
                turns = code.quarter_turns;
            }
        }
        if (images.qr)
            break;
    }
    images.quarter_turns = turns.value_or(0);
    if (images.quarter_turns != 0)
        for (GrayImage &page : images.pages)
            page = rotated(page, images.quarter_turns);
}

bool ofd_is_picture(const std::string &path) {
    try {
        OfdPackage package(path);
        bool picture = false;
        for (std::size_t i = 0; i < package.names().size(); ++i) {
            const std::string &name = package.names()[i];
            picture = picture || is_picture_name(name);
            if (ascii_lower(last_component(name, PathStyle::Posix)) == "content.xml" &&
                package.read_text(i).find("TextObject") != std::string::npos)
                return false;
        }
        return picture;
    } catch (const std::exception &) {
        return false;
    }
}

InvoiceImages read_pdf_images(PdfDocument &document) {
    InvoiceImages images;
    const int pages = std::min(document.page_count(), MAX_PAGES);
    for (int i = 0; i < pages; ++i)
        images.pages.push_back(
            render_page<GrayImage>(document.mupdf_context(), document.mupdf_document(), i));
    settle_codes(images);
    return images;
}

InvoiceImages read_invoice_images(const std::string &path) {
    const std::string ext = ascii_lower(extension_of(path));
    if (ext == ".pdf") {
        PdfDocument document(path);
        return read_pdf_images(document);
    }
    InvoiceImages images;
    if (ext == ".ofd")
        images.pages.push_back(decode_picture(ofd_page_picture(path)));
    else
        images.pages.push_back(read_picture_file(path));
    settle_codes(images);
    return images;
}

ColourImage first_page_in_colour(const std::string &path) {
    const std::string ext = ascii_lower(extension_of(path));
    if (ext == ".pdf") {
        PdfDocument document(path);
        if (document.page_count() < 1)
            throw std::runtime_error("PDF 没有页面");
        return render_page<ColourImage>(document.mupdf_context(), document.mupdf_document(), 0);
    }
    if (ext == ".ofd")
        return decode_colour_picture(ofd_page_picture(path));
    return read_colour_picture_file(path);
}

} // namespace invoice_parser::image
