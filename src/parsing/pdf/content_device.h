#pragma once

#include "pdf/page_model.h"

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

namespace invoice_parser::pdf {

// What the device needs to know of a page's fonts: each font's descent as the PDF states it, and
// on demand the reverse of an embedded TrueType font's Unicode cmap.
class PageFonts {
public:
    PageFonts() = default;
    PageFonts(const PageFonts &) = delete;
    PageFonts &operator=(const PageFonts &) = delete;
    ~PageFonts() = default;

    // Loads the fonts of the resources (and of the forms they use); raises MuPDF errors.
    void collect(fz_context *ctx, pdf_document *doc, pdf_obj *resources);
    // Drops the loaded fonts; call before the context goes.
    void release(fz_context *ctx);

    float descent(fz_font *font) const;
    // The character of a glyph that MuPDF could not map: from its name, else from the font's
    // own cmap; U+FFFD when neither knows it.
    char32_t recover(fz_context *ctx, fz_font *font, int gid);

private:
    void collect_from(fz_context *ctx, pdf_document *doc, pdf_obj *resources, int depth);
    const std::unordered_map<int, char32_t> &reverse_cmap(fz_font *font);

    std::unordered_map<const fz_font *, float> descent_by_font_;
    std::unordered_map<std::string, float> descent_by_name_;
    std::unordered_map<const fz_font *, std::unordered_map<int, char32_t>> cmaps_;
    std::vector<pdf_font_desc *> held_;
    std::vector<int> visited_forms_;
};

// What reading one page may cost, so that forms that each draw the next several times (a few KB
// that expand to millions of glyphs) cannot take minutes and gigabytes: the glyphs and segments
// kept, and the calls the interpreter makes to the device (each text, path, clip, image, group
// and form) through all forms. Invoice pages keep at most a few thousand and make a few hundred
// calls.
inline constexpr std::size_t MAX_PAGE_ITEMS = 100'000;
inline constexpr std::size_t MAX_PAGE_CALLS = 50'000;

// A device that appends every glyph and path segment it is shown to content. The device keeps
// pointers to content, fonts and cookie, which must outlive it. Once the page goes over either
// cap, the device keeps nothing more, sets the cookie's abort and throws FZ_ERROR_ABORT from
// each call, so that the interpreter stops soon; content_over_cap then tells.
fz_device *new_content_device(fz_context *ctx, PageContent *content, PageFonts *fonts,
                              fz_cookie *cookie);
bool content_over_cap(fz_device *dev);

} // namespace invoice_parser::pdf
