#include "pdf/qr_reader.h"

#include "pdf/content_device.h"
#include "pdf/pdf_document.h"

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include "image/picture_file.h"
#include "image/qr_decode.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <numeric>
#include <stdexcept>

namespace invoice_parser {

namespace {

// A code's side on the page, in points: from about 5 mm to a third of an A4 page's height.
constexpr float MIN_SIDE = 15;
constexpr float MAX_SIDE = 300;
// Longer over shorter side of a region that may hold a code.
constexpr float MAX_ASPECT = 1.5f;
// A filled shape whose shorter side is below this may be a module or a run of modules.
constexpr float MODULE_MAX = 12;
// A cluster of fewer marks is no code (version 1 has 21 rows, each with several dark runs).
constexpr int MIN_MARKS = 30;
// Bounds on the work of one page: device calls while it is run (as many as the page reader
// allows; forms nested to multiply their drawing could otherwise keep the run going for hours),
// marks kept for clustering, regions rendered.
constexpr std::size_t MAX_DEVICE_CALLS = pdf::MAX_PAGE_CALLS;
constexpr std::size_t MAX_MARKS = 4000;
constexpr std::size_t MAX_REGIONS = 8;
// The quiet zone rendered around a region, as a share of its longer side.
constexpr float MARGIN = 0.12f;
// The largest rendering side in pixels, whatever the options ask.
constexpr int MAX_PIXELS = 2000;

float width(const fz_rect &r) {
    return r.x1 - r.x0;
}
float height(const fz_rect &r) {
    return r.y1 - r.y0;
}

// True when the box could be a whole code: square enough and of a printable size.
bool code_sized(const fz_rect &r) {
    const float w = width(r), h = height(r);
    const float shorter = std::min(w, h), longer = std::max(w, h);
    return std::isfinite(w) && std::isfinite(h) && shorter >= MIN_SIDE && longer <= MAX_SIDE &&
           longer <= shorter * MAX_ASPECT;
}

// An image the page draws, and the pixels it declares.
struct DrawnImage {
    fz_rect box;
    std::size_t pixels;
};

// What the locating device saw of a page.
struct Sightings {
    std::vector<fz_rect> regions; // images and one-path codes
    std::vector<fz_rect> marks;   // small dark fills
    std::vector<DrawnImage> images;
};

// A device that passes everything on to a display list device and notes on the way where a
// code may be. Past MAX_DEVICE_CALLS calls it aborts the run through the cookie: the
// interpreter carries on past ordinary errors inside forms, but not past an abort.
struct Locator {
    fz_device super;
    fz_device *target;
    Sightings *seen;
    fz_cookie *cookie;
    std::size_t calls;
    bool over_cap;
    std::size_t max_image_pixels;
};

Locator *as_locator(fz_device *dev) {
    return reinterpret_cast<Locator *>(dev);
}

fz_device *counted(fz_context *ctx, fz_device *dev) {
    Locator *d = as_locator(dev);
    if (!d->over_cap && ++d->calls <= MAX_DEVICE_CALLS)
        return d->target;
    d->over_cap = true;
    d->cookie->abort = 1;
    fz_throw(ctx, FZ_ERROR_ABORT, "the page draws more than a page may");
}

bool dark(fz_context *ctx, fz_colorspace *cs, const float *color, float alpha,
          fz_color_params params) {
    if (alpha < 0.5f)
        return false;
    if (cs == nullptr || color == nullptr)
        return true;
    float gray = 0;
    fz_try(ctx) {
        fz_convert_color(ctx, cs, color, fz_device_gray(ctx), &gray, nullptr, params);
    }
    fz_catch(ctx) {
        gray = 0;
    }
    return gray < 0.5f;
}

void note_region(Locator *d, const fz_rect &r) {
    if (code_sized(r) && d->seen->regions.size() < MAX_MARKS)
        d->seen->regions.push_back(r);
}

void count_subpath(fz_context *, void *arg, float, float) {
    ++*static_cast<int *>(arg);
}
void ignore_line(fz_context *, void *, float, float) {}
void ignore_curve(fz_context *, void *, float, float, float, float, float, float) {}
void ignore_close(fz_context *, void *) {}
void count_rect(fz_context *, void *arg, float, float, float, float) {
    ++*static_cast<int *>(arg);
}

void note_fill(fz_context *ctx, Locator *d, const fz_path *path, fz_matrix ctm) {
    const fz_rect r = fz_bound_path(ctx, path, nullptr, ctm);
    const float shorter = std::min(width(r), height(r));
    if (shorter < MODULE_MAX && std::max(width(r), height(r)) <= MAX_SIDE) {
        if (d->seen->marks.size() < MAX_MARKS)
            d->seen->marks.push_back(r);
        return;
    }
    if (!code_sized(r))
        return;
    // One path holding every module: many subpaths.
    fz_path_walker walker{};
    walker.moveto = count_subpath;
    walker.lineto = ignore_line;
    walker.curveto = ignore_curve;
    walker.closepath = ignore_close;
    walker.rectto = count_rect;
    int subpaths = 0;
    fz_walk_path(ctx, path, &walker, &subpaths);
    if (subpaths >= MIN_MARKS)
        note_region(d, r);
}

void loc_fill_path(fz_context *ctx, fz_device *dev, const fz_path *path, int even_odd,
                   fz_matrix ctm, fz_colorspace *cs, const float *color, float alpha,
                   fz_color_params params) {
    fz_device *target = counted(ctx, dev);
    if (dark(ctx, cs, color, alpha, params))
        note_fill(ctx, as_locator(dev), path, ctm);
    fz_fill_path(ctx, target, path, even_odd, ctm, cs, color, alpha, params);
}

// Notes an image the page draws; false when it declares too many pixels to be decoded, or is a
// JPEG of more scans than a picture may have (each decodes the whole image again), and is then
// left out of the list.
bool note_image(fz_context *ctx, Locator *d, fz_image *image, fz_matrix ctm) {
    const std::size_t pixels = static_cast<std::size_t>(std::max(image->w, 0)) *
                               static_cast<std::size_t>(std::max(image->h, 0));
    if (pixels > d->max_image_pixels)
        return false;
    const fz_compressed_buffer *compressed = fz_compressed_image_buffer(ctx, image);
    if (compressed != nullptr && compressed->buffer != nullptr &&
        compressed->params.type == FZ_IMAGE_JPEG &&
        image::jpeg_scan_count(compressed->buffer->data, compressed->buffer->len) >
            image::MAX_JPEG_SCANS)
        return false;
    const fz_rect box = fz_transform_rect(fz_unit_rect, ctm);
    std::vector<DrawnImage> &images = d->seen->images;
    if (images.size() < MAX_MARKS) {
        images.push_back({box, pixels});
    } else { // past the count kept, the last one stands for all the rest
        images.back().box = fz_union_rect(images.back().box, box);
        images.back().pixels += pixels;
    }
    return true;
}

void loc_fill_image(fz_context *ctx, fz_device *dev, fz_image *image, fz_matrix ctm, float alpha,
                    fz_color_params params) {
    fz_device *target = counted(ctx, dev);
    if (!note_image(ctx, as_locator(dev), image, ctm))
        return;
    note_region(as_locator(dev), fz_transform_rect(fz_unit_rect, ctm));
    fz_fill_image(ctx, target, image, ctm, alpha, params);
}

void loc_fill_image_mask(fz_context *ctx, fz_device *dev, fz_image *image, fz_matrix ctm,
                         fz_colorspace *cs, const float *color, float alpha,
                         fz_color_params params) {
    fz_device *target = counted(ctx, dev);
    if (!note_image(ctx, as_locator(dev), image, ctm))
        return;
    if (dark(ctx, cs, color, alpha, params))
        note_region(as_locator(dev), fz_transform_rect(fz_unit_rect, ctm));
    fz_fill_image_mask(ctx, target, image, ctm, cs, color, alpha, params);
}

// A clip must reach the list whatever the image, for the pop that follows it: an image left out
// clips to nothing.
void loc_clip_image_mask(fz_context *ctx, fz_device *dev, fz_image *image, fz_matrix ctm,
                         fz_rect scissor) {
    fz_device *target = counted(ctx, dev);
    if (!note_image(ctx, as_locator(dev), image, ctm)) {
        fz_path *nothing = fz_new_path(ctx);
        fz_try(ctx) {
            fz_clip_path(ctx, target, nothing, 0, ctm, scissor);
        }
        fz_always(ctx) {
            fz_drop_path(ctx, nothing);
        }
        fz_catch(ctx) {
            fz_rethrow(ctx);
        }
        return;
    }
    note_region(as_locator(dev), fz_transform_rect(fz_unit_rect, ctm));
    fz_clip_image_mask(ctx, target, image, ctm, scissor);
}

// The rest is passed on unchanged (clips too, which the pops that follow them expect).
void loc_stroke_path(fz_context *ctx, fz_device *dev, const fz_path *path,
                     const fz_stroke_state *stroke, fz_matrix ctm, fz_colorspace *cs,
                     const float *color, float alpha, fz_color_params params) {
    fz_stroke_path(ctx, counted(ctx, dev), path, stroke, ctm, cs, color, alpha, params);
}
void loc_clip_path(fz_context *ctx, fz_device *dev, const fz_path *path, int even_odd,
                   fz_matrix ctm, fz_rect scissor) {
    fz_clip_path(ctx, counted(ctx, dev), path, even_odd, ctm, scissor);
}
void loc_clip_stroke_path(fz_context *ctx, fz_device *dev, const fz_path *path,
                          const fz_stroke_state *stroke, fz_matrix ctm, fz_rect scissor) {
    fz_clip_stroke_path(ctx, counted(ctx, dev), path, stroke, ctm, scissor);
}
// Painted text is left out of the list: a code is no text, and rendering the glyphs that share
// its region would cost more than the code itself.
void loc_fill_text(fz_context *ctx, fz_device *dev, const fz_text *, fz_matrix, fz_colorspace *,
                   const float *, float, fz_color_params) {
    counted(ctx, dev);
}
void loc_stroke_text(fz_context *ctx, fz_device *dev, const fz_text *, const fz_stroke_state *,
                     fz_matrix, fz_colorspace *, const float *, float, fz_color_params) {
    counted(ctx, dev);
}
void loc_clip_text(fz_context *ctx, fz_device *dev, const fz_text *text, fz_matrix ctm,
                   fz_rect scissor) {
    fz_clip_text(ctx, counted(ctx, dev), text, ctm, scissor);
}
void loc_clip_stroke_text(fz_context *ctx, fz_device *dev, const fz_text *text,
                          const fz_stroke_state *stroke, fz_matrix ctm, fz_rect scissor) {
    fz_clip_stroke_text(ctx, counted(ctx, dev), text, stroke, ctm, scissor);
}
void loc_ignore_text(fz_context *ctx, fz_device *dev, const fz_text *, fz_matrix) {
    counted(ctx, dev);
}
void loc_fill_shade(fz_context *ctx, fz_device *dev, fz_shade *shade, fz_matrix ctm, float alpha,
                    fz_color_params params) {
    fz_fill_shade(ctx, counted(ctx, dev), shade, ctm, alpha, params);
}
void loc_pop_clip(fz_context *ctx, fz_device *dev) {
    fz_pop_clip(ctx, counted(ctx, dev));
}
void loc_begin_mask(fz_context *ctx, fz_device *dev, fz_rect area, int luminosity,
                    fz_colorspace *cs, const float *bc, fz_color_params params) {
    fz_begin_mask(ctx, counted(ctx, dev), area, luminosity, cs, bc, params);
}
void loc_end_mask(fz_context *ctx, fz_device *dev) {
    fz_end_mask(ctx, counted(ctx, dev));
}
void loc_begin_group(fz_context *ctx, fz_device *dev, fz_rect area, fz_colorspace *cs, int isolated,
                     int knockout, int blendmode, float alpha) {
    fz_begin_group(ctx, counted(ctx, dev), area, cs, isolated, knockout, blendmode, alpha);
}
void loc_end_group(fz_context *ctx, fz_device *dev) {
    fz_end_group(ctx, counted(ctx, dev));
}
int loc_begin_tile(fz_context *ctx, fz_device *dev, fz_rect area, fz_rect view, float xstep,
                   float ystep, fz_matrix ctm, int id) {
    return fz_begin_tile_id(ctx, counted(ctx, dev), area, view, xstep, ystep, ctm, id);
}
void loc_end_tile(fz_context *ctx, fz_device *dev) {
    fz_end_tile(ctx, counted(ctx, dev));
}
void loc_render_flags(fz_context *ctx, fz_device *dev, int set, int clear) {
    fz_render_flags(ctx, counted(ctx, dev), set, clear);
}
void loc_set_default_colorspaces(fz_context *ctx, fz_device *dev, fz_default_colorspaces *cs) {
    fz_set_default_colorspaces(ctx, counted(ctx, dev), cs);
}
void loc_begin_layer(fz_context *ctx, fz_device *dev, const char *name) {
    fz_begin_layer(ctx, counted(ctx, dev), name);
}
void loc_end_layer(fz_context *ctx, fz_device *dev) {
    fz_end_layer(ctx, counted(ctx, dev));
}

fz_device *new_locator(fz_context *ctx, fz_device *target, Sightings *seen, fz_cookie *cookie,
                       std::size_t max_image_pixels) {
    Locator *d = fz_new_derived_device(ctx, Locator);
    d->max_image_pixels = max_image_pixels;
    d->target = target;
    d->seen = seen;
    d->cookie = cookie;
    d->calls = 0;
    d->over_cap = false;
    d->super.fill_path = loc_fill_path;
    d->super.stroke_path = loc_stroke_path;
    d->super.clip_path = loc_clip_path;
    d->super.clip_stroke_path = loc_clip_stroke_path;
    d->super.fill_text = loc_fill_text;
    d->super.stroke_text = loc_stroke_text;
    d->super.clip_text = loc_clip_text;
    d->super.clip_stroke_text = loc_clip_stroke_text;
    d->super.ignore_text = loc_ignore_text;
    d->super.fill_shade = loc_fill_shade;
    d->super.fill_image = loc_fill_image;
    d->super.fill_image_mask = loc_fill_image_mask;
    d->super.clip_image_mask = loc_clip_image_mask;
    d->super.pop_clip = loc_pop_clip;
    d->super.begin_mask = loc_begin_mask;
    d->super.end_mask = loc_end_mask;
    d->super.begin_group = loc_begin_group;
    d->super.end_group = loc_end_group;
    d->super.begin_tile = loc_begin_tile;
    d->super.end_tile = loc_end_tile;
    d->super.render_flags = loc_render_flags;
    d->super.set_default_colorspaces = loc_set_default_colorspaces;
    d->super.begin_layer = loc_begin_layer;
    d->super.end_layer = loc_end_layer;
    return &d->super;
}

// Clusters of marks that lie within a few module sides of each other, as code-sized boxes.
std::vector<fz_rect> mark_clusters(std::vector<fz_rect> marks) {
    std::sort(marks.begin(), marks.end(),
              [](const fz_rect &a, const fz_rect &b) { return a.x0 < b.x0; });
    const std::size_t n = marks.size();
    std::vector<std::size_t> parent(n);
    std::iota(parent.begin(), parent.end(), std::size_t{0});
    const auto root = [&](std::size_t i) {
        while (parent[i] != i)
            i = parent[i] = parent[parent[i]];
        return i;
    };
    const auto reach = [](const fz_rect &r) { return 3 * std::min(width(r), height(r)); };
    for (std::size_t i = 0; i < n; ++i) {
        const fz_rect &a = marks[i];
        // Sorted by left edge: past this, no mark can be near a.
        const float right = a.x1 + 3 * MODULE_MAX;
        for (std::size_t j = i + 1; j < n && marks[j].x0 <= right; ++j) {
            const fz_rect &b = marks[j];
            const float g = std::max(reach(a), reach(b));
            if (b.x0 <= a.x1 + g && a.x0 <= b.x1 + g && b.y0 <= a.y1 + g && a.y0 <= b.y1 + g)
                parent[root(j)] = root(i);
        }
    }
    std::vector<fz_rect> boxes(n, fz_empty_rect);
    std::vector<int> members(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t r = root(i);
        boxes[r] = fz_union_rect(boxes[r], marks[i]);
        ++members[r];
    }
    std::vector<fz_rect> out;
    for (std::size_t i = 0; i < n; ++i)
        if (members[i] >= MIN_MARKS && code_sized(boxes[i]))
            out.push_back(boxes[i]);
    return out;
}

// Regions to render, nearest the top left first, each once.
std::vector<fz_rect> code_regions(const Sightings &seen) {
    std::vector<fz_rect> all = seen.regions;
    for (const fz_rect &r : mark_clusters(seen.marks))
        all.push_back(r);
    std::stable_sort(all.begin(), all.end(),
                     [](const fz_rect &a, const fz_rect &b) { return a.x0 + a.y0 < b.x0 + b.y0; });
    std::vector<fz_rect> out;
    for (const fz_rect &r : all) {
        const auto same = [&](const fz_rect &o) {
            const fz_rect both = fz_intersect_rect(r, o);
            const float shared = fz_is_empty_rect(both) ? 0 : width(both) * height(both);
            return shared > 0.8f * std::max(width(r) * height(r), width(o) * height(o));
        };
        if (std::none_of(out.begin(), out.end(), same))
            out.push_back(r);
        if (out.size() == MAX_REGIONS)
            break;
    }
    return out;
}

// The display list of a page and where on it a code may be.
struct ListedPage {
    fz_display_list *list = nullptr;
    Sightings seen;
};

void list_page(fz_context *ctx, pdf_document *doc, int index, std::size_t max_image_pixels,
               ListedPage &out) {
    fz_page *page = nullptr;
    fz_device *list_dev = nullptr;
    fz_device *locator = nullptr;
    fz_display_list *list = nullptr;
    Sightings *seen = &out.seen;
    fz_cookie cookie{};
    bool failed = false, over_cap = false;
    fz_var(failed);
    fz_var(over_cap);
    fz_var(page);
    fz_var(list_dev);
    fz_var(locator);
    fz_var(list);
    fz_try(ctx) {
        page = fz_load_page(ctx, &doc->super, index);
        list = fz_new_display_list(ctx, fz_bound_page(ctx, page));
        list_dev = fz_new_list_device(ctx, list);
        locator = new_locator(ctx, list_dev, seen, &cookie, max_image_pixels);
        fz_run_page_contents(ctx, page, locator, fz_identity, &cookie);
        fz_close_device(ctx, locator);
        fz_close_device(ctx, list_dev);
    }
    fz_always(ctx) {
        over_cap = locator != nullptr && as_locator(locator)->over_cap;
        fz_drop_device(ctx, locator);
        fz_drop_device(ctx, list_dev);
        fz_drop_page(ctx, page);
    }
    fz_catch(ctx) {
        failed = true;
    }
    // However the interpreter ended a run past the cap, what it listed is only a part.
    if (failed || over_cap) {
        fz_drop_display_list(ctx, list);
        throw std::runtime_error(
            "cannot read page " + std::to_string(index + 1) + ": " +
            (over_cap ? "it makes more than " + std::to_string(MAX_DEVICE_CALLS) + " drawing calls"
                      : std::string(fz_caught_message(ctx))));
    }
    out.list = list;
}

// The page area rendered for a region: the region and its quiet zone.
fz_rect rendered_area(const fz_rect &region) {
    const float margin = std::max(width(region), height(region)) * MARGIN;
    return {region.x0 - margin, region.y0 - margin, region.x1 + margin, region.y1 + margin};
}

// The pixels MuPDF decodes to render an area: those of every image drawn over it.
std::size_t rendering_cost(const Sightings &seen, const fz_rect &area) {
    std::size_t cost = 0;
    for (const DrawnImage &image : seen.images)
        if (!fz_is_empty_rect(fz_intersect_rect(image.box, area)))
            cost += image.pixels;
    return cost;
}

// The region rendered in grey with its longer side `size` pixels wide, quiet zone around it;
// nullptr when MuPDF fails.
fz_pixmap *render_region(fz_context *ctx, fz_display_list *list, const fz_rect &region, int size) {
    const float side = std::max(width(region), height(region));
    const float scale = static_cast<float>(std::min(size, MAX_PIXELS)) / side;
    const fz_rect area = rendered_area(region);
    const fz_matrix ctm = fz_scale(scale, scale);
    const fz_irect box = fz_round_rect(fz_transform_rect(area, ctm));
    fz_pixmap *pix = nullptr;
    fz_device *dev = nullptr;
    fz_var(pix);
    fz_var(dev);
    fz_try(ctx) {
        pix = fz_new_pixmap_with_bbox(ctx, fz_device_gray(ctx), box, nullptr, 0);
        fz_clear_pixmap_with_value(ctx, pix, 255);
        dev = fz_new_draw_device(ctx, fz_identity, pix);
        fz_run_display_list(ctx, list, dev, ctm, fz_rect_from_irect(box), nullptr);
        fz_close_device(ctx, dev);
    }
    fz_always(ctx) {
        fz_drop_device(ctx, dev);
    }
    fz_catch(ctx) {
        fz_drop_pixmap(ctx, pix);
        pix = nullptr;
    }
    return pix;
}

std::vector<std::string> decode(fz_context *ctx, fz_pixmap *pix) {
    image::GrayImage picture;
    picture.width = fz_pixmap_width(ctx, pix);
    picture.height = fz_pixmap_height(ctx, pix);
    const unsigned char *samples = fz_pixmap_samples(ctx, pix);
    const auto stride = static_cast<std::size_t>(fz_pixmap_stride(ctx, pix));
    picture.pixels.reserve(static_cast<std::size_t>(picture.width) * picture.height);
    for (int y = 0; y < picture.height; ++y)
        picture.pixels.insert(picture.pixels.end(), samples + y * stride,
                              samples + y * stride + picture.width);
    std::vector<std::string> texts;
    for (image::QrCode &code : image::decode_qr(picture))
        texts.push_back(std::move(code.text));
    return texts;
}

// The texts of the codes in one region, rendered at the ladder's sizes until one decodes, each
// rendering paid from `budget` (declared image pixels); nothing is rendered past it.
std::vector<std::string> read_region(fz_context *ctx, const ListedPage &page, const fz_rect &region,
                                     const std::vector<int> &sizes, std::size_t &budget) {
    fz_display_list *list = page.list;
    const std::size_t cost = rendering_cost(page.seen, rendered_area(region));
    for (int size : sizes) {
        if (size <= 0)
            continue;
        if (cost > budget) {
            budget = 0;
            return {};
        }
        budget -= cost;
        fz_pixmap *pix = render_region(ctx, list, region, size);
        if (pix == nullptr)
            return {};
        std::vector<std::string> texts;
        try {
            texts = decode(ctx, pix);
        } catch (...) {
            fz_drop_pixmap(ctx, pix);
            throw;
        }
        fz_drop_pixmap(ctx, pix);
        if (!texts.empty())
            return texts;
    }
    return {};
}

// Renders and decodes each region of the first pages, handing every new text to `take`, which
// returns true to stop the search.
void search(PdfDocument &document, const QrReadOptions &options,
            const std::function<bool(const std::string &)> &take) {
    fz_context *ctx = document.mupdf_context();
    std::vector<std::string> seen;
    const int pages = std::min(document.page_count(), options.max_pages);
    std::size_t budget = options.file_pixel_budget;
    for (int index = 0; index < pages && budget > 0; ++index) {
        ListedPage page;
        list_page(ctx, document.mupdf_document(), index, options.max_image_pixels, page);
        const std::unique_ptr<fz_display_list, std::function<void(fz_display_list *)>> list(
            page.list, [ctx](fz_display_list *l) { fz_drop_display_list(ctx, l); });
        for (const fz_rect &region : code_regions(page.seen))
            for (const std::string &text : read_region(ctx, page, region, options.sizes, budget)) {
                if (std::find(seen.begin(), seen.end(), text) != seen.end())
                    continue;
                seen.push_back(text);
                if (take(text))
                    return;
            }
    }
}

} // namespace

std::vector<std::string> read_qr_texts(PdfDocument &document, const QrReadOptions &options) {
    std::vector<std::string> texts;
    search(document, options, [&](const std::string &text) {
        texts.push_back(text);
        return false;
    });
    return texts;
}

std::optional<QrPayload> read_invoice_qr(PdfDocument &document, const QrReadOptions &options) {
    std::optional<QrPayload> found;
    search(document, options, [&](const std::string &text) {
        found = parse_qr_payload(text);
        return found.has_value();
    });
    return found;
}

} // namespace invoice_parser
