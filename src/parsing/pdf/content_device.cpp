/*
 * Turns the drawing calls MuPDF makes for a page into the glyph boxes and straight segments of a
 * PageContent. Text calls meet in add_text, which asks PageFonts for descents and for characters
 * MuPDF could not map; fills and strokes meet in add_path, which walks the path and pushes
 * segments. PageFonts has to be collected from the page's resources before the run and released
 * after it, while the context still lives. The drawing handlers pass through count_call first, so
 * the call cap also takes in clips, images and groups, which leave nothing in the content.
 */
#include "pdf/content_device.h"

#include "pdf/glyph_unicode.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_FONT_FORMATS_H

namespace invoice_parser::pdf {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;
// The page's own resources are depth 0. Forms nested deeper than this are not searched, so a font
// found nowhere else gets its descent by name or from standard_descent.
constexpr int MAX_FORM_DEPTH = 16;

// pdfminer's descenders for the standard-14 families, which carry no font descriptor.
float standard_descent(std::string_view base_font) {
    // A subset font has a tag before a plus sign: ABCDEF+Helvetica-Bold is cut to Helvetica-Bold
    // and yields -0.207.
    if (auto plus = base_font.find('+'); plus != std::string_view::npos)
        base_font.remove_prefix(plus + 1);
    if (base_font.starts_with("Courier"))
        return -0.194f;
    if (base_font.starts_with("Helvetica"))
        return -0.207f;
    if (base_font.starts_with("Times"))
        return -0.217f;
    return 0.0f;
}

// The descent in ems as pdfminer reads it: the descriptor's /Descent (the descendant font's for
// a composite font), negated when positive; else the standard-14 value; else 0.
float descent_of(fz_context *ctx, pdf_obj *font_dict) {
    pdf_obj *described = font_dict;
    // A Type0 font keeps its descriptor on the first entry of DescendantFonts. MuPDF's getters
    // pass null along, so a broken chain ends in a descent that is not a number and the base font
    // name decides.
    if (pdf_name_eq(ctx, pdf_dict_get(ctx, font_dict, PDF_NAME(Subtype)), PDF_NAME(Type0)))
        described = pdf_array_get(ctx, pdf_dict_get(ctx, font_dict, PDF_NAME(DescendantFonts)), 0);
    pdf_obj *descriptor = pdf_dict_get(ctx, described, PDF_NAME(FontDescriptor));
    pdf_obj *descent = pdf_dict_get(ctx, descriptor, PDF_NAME(Descent));
    // Descriptors count in thousandths of an em, so 212 and -212 both become -0.212.
    if (pdf_is_number(ctx, descent))
        return -std::fabs(pdf_to_real(ctx, descent)) / 1000.0f;
    const char *base = pdf_to_name(ctx, pdf_dict_get(ctx, font_dict, PDF_NAME(BaseFont)));
    return standard_descent(base);
}

// Its own function so that no local of the caller lives across MuPDF's error jump, and the one
// that does is volatile (GCC for Windows warns of clobbering otherwise).
pdf_font_desc *load_font_or_null(fz_context *ctx, pdf_document *doc, pdf_obj *resources,
                                 pdf_obj *dict) {
    pdf_font_desc *volatile desc = nullptr;
    fz_try(ctx) {
        // The reference returned here belongs to the caller; collect_from puts it in held_ for
        // release to drop.
        desc = pdf_load_font(ctx, doc, resources, dict);
    }
    fz_catch(ctx) {
        // The run reports a font it cannot load; here it only lacks a descent.
        desc = nullptr;
    }
    return desc;
}

} // namespace

void PageFonts::collect(fz_context *ctx, pdf_document *doc, pdf_obj *resources) {
    collect_from(ctx, doc, resources, 0);
}

// Goes depth first: the fonts of these resources, then the forms among their XObjects. A form
// without resources of its own passes null here and returns at once.
void PageFonts::collect_from(fz_context *ctx, pdf_document *doc, pdf_obj *resources, int depth) {
    if (!pdf_is_dict(ctx, resources) || depth > MAX_FORM_DEPTH)
        return;
    pdf_obj *fonts = pdf_dict_get(ctx, resources, PDF_NAME(Font));
    int n = pdf_dict_len(ctx, fonts);
    for (int i = 0; i < n; ++i) {
        pdf_obj *dict = pdf_dict_get_val(ctx, fonts, i);
        if (!pdf_is_dict(ctx, dict))
            continue;
        float d = descent_of(ctx, dict);
        pdf_font_desc *desc = load_font_or_null(ctx, doc, resources, dict);
        if (desc == nullptr)
            continue;
        // The reference keeps the fz_font alive, so its address stays a unique key until release.
        // A font listed twice is held twice, one drop owed for each load.
        held_.push_back(desc);
        descent_by_font_[desc->font] = d;
        // Fonts of the same name share this entry and the last one collected wins; descent reads
        // it when it does not know the font's address.
        descent_by_name_[fz_font_name(ctx, desc->font)] = d;
    }
    pdf_obj *xobjects = pdf_dict_get(ctx, resources, PDF_NAME(XObject));
    n = pdf_dict_len(ctx, xobjects);
    for (int i = 0; i < n; ++i) {
        pdf_obj *xobj = pdf_dict_get_val(ctx, xobjects, i);
        if (!pdf_name_eq(ctx, pdf_dict_get(ctx, xobj, PDF_NAME(Subtype)), PDF_NAME(Form)))
            continue;
        int num = pdf_to_num(ctx, xobj);
        // An indirect form is known by its object number, so one shared by several parents is read
        // once and a form that reaches itself ends there. A direct object has number 0 and is
        // bounded by the depth limit alone.
        if (num > 0) {
            if (std::find(visited_forms_.begin(), visited_forms_.end(), num) !=
                visited_forms_.end())
                continue;
            visited_forms_.push_back(num);
        }
        collect_from(ctx, doc, pdf_dict_get(ctx, xobj, PDF_NAME(Resources)), depth + 1);
    }
}

// The maps keyed by font address are emptied along with the references, because a freed font's
// address may come back as that of another font.
void PageFonts::release(fz_context *ctx) {
    for (pdf_font_desc *desc : held_)
        pdf_drop_font(ctx, desc);
    held_.clear();
    descent_by_font_.clear();
    cmaps_.clear();
}

// The address is the exact match. The name serves when the interpreter draws with a font object
// other than the collected one, and the standard families come last.
float PageFonts::descent(fz_font *font) const {
    if (auto it = descent_by_font_.find(font); it != descent_by_font_.end())
        return it->second;
    if (auto it = descent_by_name_.find(font->name); it != descent_by_name_.end())
        return it->second;
    return standard_descent(font->name);
}

// Built on first request. The entry is made before the checks, so a font that fails one keeps an
// empty map and is not examined again. The returned reference survives later insertions, since
// unordered_map does not move its elements.
const std::unordered_map<int, char32_t> &PageFonts::reverse_cmap(fz_font *font) {
    auto [it, fresh] = cmaps_.try_emplace(font);
    if (!fresh)
        return it->second;
    auto face = static_cast<FT_Face>(font->ft_face);
    // A substitute face has its own glyph numbering, so its cmap would give wrong characters for
    // the PDF's glyph indices.
    if (face == nullptr || font->flags.ft_substitute)
        return it->second;
    const char *format = FT_Get_Font_Format(face);
    if (format == nullptr || std::strcmp(format, "TrueType") != 0)
        return it->second;
    FT_CharMap unicode = nullptr;
    for (int i = 0; i < face->num_charmaps; ++i)
        if (face->charmaps[i]->encoding == FT_ENCODING_UNICODE) {
            unicode = face->charmaps[i];
            break;
        }
    if (unicode == nullptr)
        return it->second;
    // MuPDF selected its own charmap; borrow the Unicode one and put it back.
    FT_CharMap previous = face->charmap;
    if (FT_Set_Charmap(face, unicode) == 0) {
        FT_UInt gid = 0;
        FT_ULong code = FT_Get_First_Char(face, &gid);
        while (gid != 0) {
            // Codes come in rising order and try_emplace keeps the first, so a glyph reached from
            // both U+0020 and U+00A0 comes back as U+0020. Glyph index 0 marks the end of the
            // walk.
            it->second.try_emplace(static_cast<int>(gid), static_cast<char32_t>(code));
            code = FT_Get_Next_Char(face, code, &gid);
        }
        // Assigned directly because the previous charmap may be null, which FT_Set_Charmap
        // refuses.
        face->charmap = previous;
    }
    return it->second;
}

char32_t PageFonts::recover(fz_context *ctx, fz_font *font, int gid) {
    char name[64] = {0};
    fz_get_glyph_name(ctx, font, gid, name, sizeof name);
    if (auto cp = unicode_from_glyph_name(name))
        return *cp;
    const auto &cmap = reverse_cmap(font);
    if (auto it = cmap.find(gid); it != cmap.end())
        return it->second;
    return REPLACEMENT;
}

namespace {

// The fz_device must stay the first member: MuPDF hands the handlers a pointer to it, which they
// cast back to ContentDevice. The content, fonts and cookie are borrowed, while last_text and
// last_filled are references the device owns.
struct ContentDevice {
    fz_device super;
    PageContent *content;
    PageFonts *fonts;
    fz_cookie *cookie;
    std::size_t calls;
    bool over_cap;
    fz_text *last_text;   // a text both filled and stroked arrives twice; it counts once
    fz_path *last_filled; // kept, so that its address is not reused while compared
};

// Counts one call of the interpreter; past the page's caps, stops the run.
void count_call(fz_context *ctx, ContentDevice *d) {
    // The 50,000th call still passes and the next one stops the run. The items counted are those
    // of earlier calls, so a call that passes 100,000 items completes and the following one
    // throws. Once over_cap is set, later calls throw without counting.
    if (!d->over_cap && ++d->calls <= MAX_PAGE_CALLS &&
        d->content->glyphs.size() + d->content->segments.size() <= MAX_PAGE_ITEMS)
        return;
    d->over_cap = true;
    // The throw ends this call; the abort flag tells the interpreter to stop even where it catches
    // the error and would go on.
    if (d->cookie != nullptr)
        d->cookie->abort = 1;
    fz_throw(ctx, FZ_ERROR_ABORT, "the page draws more than a page may");
}

bool finite(const Glyph &g) {
    return std::isfinite(g.x0) && std::isfinite(g.top) && std::isfinite(g.x1) &&
           std::isfinite(g.bottom);
}

// pdfminer's box: the glyph space rectangle from the origin along the advance, one em across
// with its lower edge at the descent, taken to the page; its page-axis bounding box.
void push_glyph(ContentDevice *d, char32_t cp, fz_matrix m, float advance, float descent) {
    // In glyph space one unit is one em. With advance 0.5, descent -0.2 and a matrix that scales
    // by 10, flips y and moves to (100, 700), the corners give x0 100, x1 105, top 692 and bottom
    // 702.
    fz_point corners[4] = {
        {0, descent}, {advance, descent}, {0, descent + 1}, {advance, descent + 1}};
    Glyph g;
    g.cp = cp;
    for (int i = 0; i < 4; ++i) {
        fz_point p = fz_transform_point(corners[i], m);
        // The first corner sets all four edges, since the zeros a Glyph starts with would
        // otherwise pull the box to the page origin.
        if (i == 0) {
            g.x0 = g.x1 = p.x;
            g.top = g.bottom = p.y;
        } else {
            g.x0 = std::min<double>(g.x0, p.x);
            g.x1 = std::max<double>(g.x1, p.x);
            g.top = std::min<double>(g.top, p.y);
            g.bottom = std::max<double>(g.bottom, p.y);
        }
    }
    // pdfminer's test, on the matrix taken back to PDF space (y up): a*d > 0 and b*c <= 0.
    g.upright = m.a * -m.d > 0 && -m.b * m.c <= 0;
    if (finite(g))
        d->content->glyphs.push_back(g);
}

// The letters of a ligature glyph, which share its advance.
const char *ligature_letters(int ucs) {
    switch (ucs) {
    case 0xFB00:
        return "ff";
    case 0xFB01:
        return "fi";
    case 0xFB02:
        return "fl";
    case 0xFB03:
        return "ffi";
    case 0xFB04:
        return "ffl";
    // U+FB05, a long s with t, reads as plain st just like U+FB06.
    case 0xFB05:
    case 0xFB06:
        return "st";
    default:
        return nullptr;
    }
}

// Common path of the five text handlers. Each item's matrix maps glyph space to the page; its
// character is checked, recovered if unknown, then split if a ligature or mended if a radical, and
// pushed with its box.
void add_text(fz_context *ctx, fz_device *dev, const fz_text *text, fz_matrix ctm) {
    auto *d = reinterpret_cast<ContentDevice *>(dev);
    count_call(ctx, d);
    if (text == d->last_text)
        return;
    fz_drop_text(ctx, d->last_text);
    // Holding the text keeps its address from being reused, so the pointer comparison above cannot
    // mistake a new text for the last one.
    d->last_text = fz_keep_text(ctx, text);
    for (const fz_text_span *span = text->head; span != nullptr; span = span->next) {
        fz_font *font = span->font;
        float descent = d->fonts->descent(font);
        for (int i = 0; i < span->len; ++i) {
            const fz_text_item &item = span->items[i];
            if (item.ucs == -1) // a later glyph of one character drawn with several
                continue;
            fz_matrix trm = span->trm;
            // The span's matrix carries scale and rotation; the position is stored per item, so it
            // is filled in before the matrix is joined with ctm.
            trm.e = item.x;
            trm.f = item.y;
            fz_matrix m = fz_concat(trm, ctm);
            // MuPDF gives gid -1 to the further characters of a glyph that stands for several;
            // they get a box of zero width at their own position.
            float advance = item.gid >= 0 ? fz_advance_glyph(ctx, font, item.gid, span->wmode) : 0;
            // A ToUnicode map may name a surrogate or a value past Unicode; such a code would
            // make the page text invalid UTF-8, so it counts as unknown and may be recovered.
            const bool valid =
                item.ucs >= 0 && item.ucs <= 0x10FFFF && (item.ucs < 0xD800 || item.ucs > 0xDFFF);
            char32_t cp = valid ? static_cast<char32_t>(item.ucs) : REPLACEMENT;
            if (cp == REPLACEMENT && item.gid >= 0)
                cp = d->fonts->recover(ctx, font, item.gid);
            // The letters split the advance evenly: ffi with advance 0.9 gives three boxes 0.3
            // wide, starting at 0, 0.3 and 0.6 along the baseline.
            if (const char *letters = ligature_letters(item.ucs)) {
                auto count = static_cast<float>(std::strlen(letters));
                for (int k = 0; letters[k] != 0; ++k)
                    push_glyph(d, static_cast<char32_t>(letters[k]),
                               fz_pre_translate(m, advance * static_cast<float>(k) / count, 0),
                               advance / count, descent);
                continue;
            }
            push_glyph(d, mend_radical(cp), m, advance, descent);
        }
    }
}

void fill_text(fz_context *ctx, fz_device *dev, const fz_text *text, fz_matrix ctm, fz_colorspace *,
               const float *, float, fz_color_params) {
    add_text(ctx, dev, text, ctm);
}

void stroke_text(fz_context *ctx, fz_device *dev, const fz_text *text, const fz_stroke_state *,
                 fz_matrix ctm, fz_colorspace *, const float *, float, fz_color_params) {
    add_text(ctx, dev, text, ctm);
}

// Text used as a clipping shape is still text of the page, so it is kept like filled text.
void clip_text(fz_context *ctx, fz_device *dev, const fz_text *text, fz_matrix ctm, fz_rect) {
    add_text(ctx, dev, text, ctm);
}

void clip_stroke_text(fz_context *ctx, fz_device *dev, const fz_text *text, const fz_stroke_state *,
                      fz_matrix ctm, fz_rect) {
    add_text(ctx, dev, text, ctm);
}

// MuPDF sends invisible text here, such as the recognised text laid over a scan; it is kept as
// well.
void ignore_text(fz_context *ctx, fz_device *dev, const fz_text *text, fz_matrix ctm) {
    add_text(ctx, dev, text, ctm);
}

// Path walking: straight pieces as they are, a curve as its chord. A subpath of three lines
// closed into an axis-aligned rectangle also gets its closing side, as pdfminer makes it a
// rectangle; other closings add nothing.
struct PathWalk {
    ContentDevice *d;
    // Points stay in path coordinates until push_segment applies this matrix, so a rectangle drawn
    // under a rotation still passes the exact comparisons in walk_closepath.
    fz_matrix ctm;
    fz_point start, current;
    fz_point corners[4];
    int lines; // lines since the subpath began, -1 once a curve occurred
};

void push_segment(PathWalk *w, fz_point a, fz_point b) {
    fz_point p = fz_transform_point(a, w->ctm);
    fz_point q = fz_transform_point(b, w->ctm);
    // A segment with an infinite or NaN coordinate is dropped, as push_glyph does with such boxes.
    if (std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(q.x) && std::isfinite(q.y))
        w->d->content->segments.push_back({p.x, p.y, q.x, q.y});
}

void walk_moveto(fz_context *, void *arg, float x, float y) {
    auto *w = static_cast<PathWalk *>(arg);
    w->start = w->current = {x, y};
    w->corners[0] = w->start;
    w->lines = 0;
}

void walk_lineto(fz_context *, void *arg, float x, float y) {
    auto *w = static_cast<PathWalk *>(arg);
    fz_point to = {x, y};
    push_segment(w, w->current, to);
    w->current = to;
    // Line ends one to three go to corners 1 to 3, after the start in corner 0. Further lines are
    // counted but not stored, which keeps the index inside the array.
    if (w->lines >= 0 && w->lines < 3)
        w->corners[w->lines + 1] = to;
    w->lines = w->lines >= 0 ? w->lines + 1 : -1;
}

// The control points are ignored by all four curve callbacks. Setting lines to -1 rules out the
// rectangle test until the next moveto.
void curve_end(PathWalk *w, fz_point to) {
    push_segment(w, w->current, to);
    w->current = to;
    w->lines = -1;
}

void walk_curveto(fz_context *, void *arg, float, float, float, float, float x3, float y3) {
    curve_end(static_cast<PathWalk *>(arg), {x3, y3});
}

void walk_quadto(fz_context *, void *arg, float, float, float x2, float y2) {
    curve_end(static_cast<PathWalk *>(arg), {x2, y2});
}

void walk_curvetov(fz_context *, void *arg, float, float, float x3, float y3) {
    curve_end(static_cast<PathWalk *>(arg), {x3, y3});
}

void walk_curvetoy(fz_context *, void *arg, float, float, float x3, float y3) {
    curve_end(static_cast<PathWalk *>(arg), {x3, y3});
}

void walk_closepath(fz_context *, void *arg) {
    auto *w = static_cast<PathWalk *>(arg);
    // For (0,0), (10,0), (10,5), (0,5) the second form matches and the side from (0,5) back to
    // (0,0) is added. A rectangle whose fourth side was drawn as a line has a count of 4 and gains
    // no duplicate.
    if (w->lines == 3) {
        const fz_point *c = w->corners;
        bool rect =
            (c[0].x == c[1].x && c[1].y == c[2].y && c[2].x == c[3].x && c[3].y == c[0].y) ||
            (c[0].y == c[1].y && c[1].x == c[2].x && c[2].y == c[3].y && c[3].x == c[0].x);
        if (rect)
            push_segment(w, c[3], c[0]);
    }
    // Closing returns the pen to the start, so a line that follows without a moveto begins there;
    // it does not count towards a new rectangle.
    w->current = w->start;
    w->lines = -1;
}

void walk_rectto(fz_context *, void *arg, float x1, float y1, float x2, float y2) {
    auto *w = static_cast<PathWalk *>(arg);
    fz_point a = {x1, y1}, b = {x2, y1}, c = {x2, y2}, e = {x1, y2};
    push_segment(w, a, b);
    push_segment(w, b, c);
    push_segment(w, c, e);
    push_segment(w, e, a);
    w->start = w->current = a;
    // All four sides are already pushed, so a closepath that follows must not add one again.
    w->lines = -1;
}

// The initialiser is positional: the order must be that of the fields of fz_path_walker, where
// closepath comes before the optional callbacks.
const fz_path_walker WALKER = {walk_moveto, walk_lineto,   walk_curveto,  walk_closepath,
                               walk_quadto, walk_curvetov, walk_curvetoy, walk_rectto};

void add_path(fz_context *ctx, ContentDevice *d, const fz_path *path, fz_matrix ctm) {
    PathWalk w{d, ctm, {0, 0}, {0, 0}, {}, -1};
    fz_walk_path(ctx, path, &WALKER, &w);
}

// Calls that keep nothing still cost the run its work; they are counted too.
void other_call(fz_context *ctx, fz_device *dev) {
    count_call(ctx, reinterpret_cast<ContentDevice *>(dev));
}
void clip_path(fz_context *ctx, fz_device *dev, const fz_path *, int, fz_matrix, fz_rect) {
    other_call(ctx, dev);
}
void clip_stroke_path(fz_context *ctx, fz_device *dev, const fz_path *, const fz_stroke_state *,
                      fz_matrix, fz_rect) {
    other_call(ctx, dev);
}
void fill_shade(fz_context *ctx, fz_device *dev, fz_shade *, fz_matrix, float, fz_color_params) {
    other_call(ctx, dev);
}
void fill_image(fz_context *ctx, fz_device *dev, fz_image *, fz_matrix, float, fz_color_params) {
    other_call(ctx, dev);
}
void fill_image_mask(fz_context *ctx, fz_device *dev, fz_image *, fz_matrix, fz_colorspace *,
                     const float *, float, fz_color_params) {
    other_call(ctx, dev);
}
void clip_image_mask(fz_context *ctx, fz_device *dev, fz_image *, fz_matrix, fz_rect) {
    other_call(ctx, dev);
}
void begin_mask(fz_context *ctx, fz_device *dev, fz_rect, int, fz_colorspace *, const float *,
                fz_color_params) {
    other_call(ctx, dev);
}
void begin_group(fz_context *ctx, fz_device *dev, fz_rect, fz_colorspace *, int, int, int, float) {
    other_call(ctx, dev);
}
int begin_tile(fz_context *ctx, fz_device *dev, fz_rect, fz_rect, float, float, fz_matrix, int) {
    other_call(ctx, dev);
    // Zero tells MuPDF that no cached tile exists, so it goes on to run the tile's content and its
    // text and paths reach the device.
    return 0;
}

void fill_path(fz_context *ctx, fz_device *dev, const fz_path *path, int, fz_matrix ctm,
               fz_colorspace *, const float *, float, fz_color_params) {
    auto *d = reinterpret_cast<ContentDevice *>(dev);
    count_call(ctx, d);
    add_path(ctx, d, path, ctm);
    fz_drop_path(ctx, d->last_filled);
    d->last_filled = fz_keep_path(ctx, path);
}

void stroke_path(fz_context *ctx, fz_device *dev, const fz_path *path, const fz_stroke_state *,
                 fz_matrix ctm, fz_colorspace *, const float *, float, fz_color_params) {
    auto *d = reinterpret_cast<ContentDevice *>(dev);
    count_call(ctx, d);
    // A path both filled and stroked (the B operators) is one path, as pdfminer sees it.
    if (path != d->last_filled)
        add_path(ctx, d, path, ctm);
    // Forgetting the fill lets a later stroke of the same path object count as a path of its own.
    fz_drop_path(ctx, d->last_filled);
    d->last_filled = nullptr;
}

// MuPDF calls this on the last drop of the device and frees the structure itself; here just the
// two kept references are given back.
void drop_device(fz_context *ctx, fz_device *dev) {
    auto *d = reinterpret_cast<ContentDevice *>(dev);
    fz_drop_text(ctx, d->last_text);
    d->last_text = nullptr;
    fz_drop_path(ctx, d->last_filled);
    d->last_filled = nullptr;
}

} // namespace

fz_device *new_content_device(fz_context *ctx, PageContent *content, PageFonts *fonts,
                              fz_cookie *cookie) {
    // MuPDF allocates the structure zeroed and throws on failure. Callbacks not set below stay
    // null, and MuPDF skips those, so the ends of clips, groups and tiles are not counted.
    ContentDevice *d = fz_new_derived_device(ctx, ContentDevice);
    d->super.drop_device = drop_device;
    d->super.fill_path = fill_path;
    d->super.stroke_path = stroke_path;
    d->super.fill_text = fill_text;
    d->super.stroke_text = stroke_text;
    d->super.clip_text = clip_text;
    d->super.clip_stroke_text = clip_stroke_text;
    d->super.ignore_text = ignore_text;
    d->super.clip_path = clip_path;
    d->super.clip_stroke_path = clip_stroke_path;
    d->super.fill_shade = fill_shade;
    d->super.fill_image = fill_image;
    d->super.fill_image_mask = fill_image_mask;
    d->super.clip_image_mask = clip_image_mask;
    d->super.begin_mask = begin_mask;
    d->super.begin_group = begin_group;
    d->super.begin_tile = begin_tile;
    d->content = content;
    d->fonts = fonts;
    d->cookie = cookie;
    d->calls = 0;
    d->over_cap = false;
    d->last_text = nullptr;
    d->last_filled = nullptr;
    return &d->super;
}

// Has to be asked before the device is dropped, as the flag lives inside it; page_content does so
// in its fz_always block.
bool content_over_cap(fz_device *dev) {
    return reinterpret_cast<ContentDevice *>(dev)->over_cap;
}

} // namespace invoice_parser::pdf
