/*
 * Records what is to be drawn on each page and writes the pages as a PDF file through MuPDF. The
 * Page methods only store shapes, measured from the top left, and return the page so that calls
 * can be chained. write_pdf then works in a fixed order: it checks the pages, looks up glyph ids,
 * formats each page's content stream with them, and hands the finished strings to build_pdf.
 * Content streams and document are tied by names that must agree: the font names F1 to F4, and
 * image numbers counted in page order on both sides.
 */
#include "pdf_fixture.h"

#include "text_util.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

namespace pdf_fixture {

// The two flags at the end start off; a caller who wants one sets it on the stored run, as
// Writer::put does for turned.
Page &Page::text(double x, double y, std::string utf8, Font font, double size) {
    texts.push_back({x, y, std::move(utf8), font, size, false, false});
    return *this;
}

Page &Page::line(double x0, double y0, double x1, double y1) {
    rules.push_back({x0, y0, x1, y1});
    return *this;
}

Page &Page::rect(double x0, double top, double x1, double bottom, bool filled) {
    boxes.push_back({x0, top, x1, bottom, filled});
    return *this;
}

Page &Page::image(double x0, double top, double x1, double bottom, int width, int height,
                  std::vector<unsigned char> pixels) {
    // One byte for each pixel, row after row without padding. The signs are checked first, since a
    // negative size would turn into a huge number in the cast; the product is taken in size_t so
    // that it does not overflow int.
    if (width <= 0 || height <= 0 ||
        pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
        throw std::invalid_argument("image pixels do not match its size");
    images.push_back({x0, top, x1, bottom, width, height, std::move(pixels)});
    return *this;
}

Page &Page::grid(double left, double top, const std::vector<double> &col_widths,
                 const std::vector<double> &row_heights) {
    // The far edges are needed before the first line is drawn, because every rule runs the full
    // width or height of the grid.
    double right = left, bottom = top;
    for (double w : col_widths)
        right += w;
    for (double h : row_heights)
        bottom += h;
    double y = top;
    // Each direction has one rule more than it has cells. Widths {150, 410} and height {20} from
    // (20, 80) give uprights at 20, 170 and 580, and level rules at 80 and 100.
    line(left, y, right, y);
    for (double h : row_heights) {
        y += h;
        line(left, y, right, y);
    }
    double x = left;
    line(x, top, x, bottom);
    for (double w : col_widths) {
        x += w;
        line(x, top, x, bottom);
    }
    return *this;
}

// Such a page is counted in the document but never added to it; it must come after the readable
// ones, which write_pdf checks.
Page Page::failing() {
    Page p;
    p.fails = true;
    return p;
}

// An empty string means the font is not installed. That matters only when some text uses it, so
// the error is left to measure_unmapped.
std::string unmapped_font_path() {
    const char *path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    return std::filesystem::exists(path) ? path : "";
}

namespace {

std::string num(double v) {
    // Fixed notation, because PDF numbers have no exponent form.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", v);
    return buf;
}

std::string hex4(unsigned v) {
    char buf[8];
    // Four digits make one two-byte character code, the unit that the two-byte fonts read from a
    // hex string: 购 is U+8D2D and gives 8D2D. The mask keeps the result within four digits.
    std::snprintf(buf, sizeof buf, "%04X", v & 0xFFFFu);
    return buf;
}

// Parentheses delimit a PDF string and the backslash escapes, so these three need a backslash
// before them: a(b becomes (a\(b). Other bytes pass through as they are.
std::string literal(const std::string &s) {
    std::string out = "(";
    for (char c : s) {
        if (c == '(' || c == ')' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + ")";
}

// The content stream of one page; PDF space has y up, so every y is flipped.
// Images are named /Im0, /Im1 ... in page order; `first_image` is the number of the page's first.
std::string content_of(const Page &page, const std::map<char32_t, int> &gids, int first_image) {
    // Black for lines and fills, and lines half a point wide, for the whole page.
    std::string s = "0 0 0 RG 0 0 0 rg 0.5 w\n";
    auto fy = [&](double y) { return page.height - y; };
    for (std::size_t i = 0; i < page.images.size(); ++i) {
        const Image &im = page.images[i];
        // An image fills a square of side 1, so the matrix stretches it to its size and moves its
        // lower left corner into place. q and Q keep that matrix from reaching what is drawn next.
        s += "q " + num(im.x1 - im.x0) + " 0 0 " + num(im.bottom - im.top) + " " + num(im.x0) +
             " " + num(fy(im.bottom)) + " cm /Im" + std::to_string(first_image + i) + " Do Q\n";
    }
    for (const Rule &r : page.rules)
        s += num(r.x0) + " " + num(fy(r.y0)) + " m " + num(r.x1) + " " + num(fy(r.y1)) + " l S\n";
    // PDF gives a rectangle by its lower left corner and its size, so it is the bottom that is
    // flipped, while the height stays positive.
    for (const Box &b : page.boxes)
        s += num(b.x0) + " " + num(fy(b.bottom)) + " " + num(b.x1 - b.x0) + " " +
             num(b.bottom - b.top) + (b.filled ? " re f\n" : " re S\n");
    // The boxes of a shape form one path, painted by a single f, unlike the boxes above, which are
    // painted one at a time.
    for (const std::vector<Box> &shape : page.shapes) {
        for (const Box &b : shape)
            s += num(b.x0) + " " + num(fy(b.bottom)) + " " + num(b.x1 - b.x0) + " " +
                 num(b.bottom - b.top) + " re\n";
        s += "f\n";
    }
    // Texts come last in the stream, so they are painted over images and fills.
    for (const TextRun &t : page.texts) {
        // These names must match the keys that build_pdf puts into the font dictionary.
        const char *font = t.font == Font::Song           ? "/F1"
                           : t.font == Font::Helvetica    ? "/F2"
                           : t.font == Font::SongVertical ? "/F4"
                                                          : "/F3";
        std::string shown;
        // Helvetica takes one-byte codes, so its text goes out as plain bytes; the other fonts
        // take two-byte codes in hex.
        if (t.font == Font::Helvetica) {
            shown = literal(t.text);
        } else {
            shown = "<";
            for (char32_t cp : invoice_parser::to_u32(t.text)) {
                // The encoding of the two Song fonts is UCS-2, so the code point itself is the
                // character code.
                if (t.font == Font::Song || t.font == Font::SongVertical) {
                    shown += hex4(static_cast<unsigned>(cp));
                } else {
                    // The embedded font is addressed by glyph id. A code point that was not looked
                    // up gives glyph 0, the font's mark for a missing character.
                    auto it = gids.find(cp);
                    shown += hex4(it == gids.end() ? 0u : static_cast<unsigned>(it->second));
                }
            }
            shown += ">";
        }
        // Each run sets its own matrix, so no position carries over from the run before. The
        // turned matrix sends the writing direction down the page and the tops of the glyphs to
        // the right.
        s += "BT " + std::string(t.invisible ? "3 Tr " : "") + font + " " + num(t.size) +
             (t.turned ? " Tf 0 -1 1 0 " : " Tf 1 0 0 1 ") + num(t.x) + " " + num(fy(t.y)) +
             " Tm " + shown + " Tj ET\n";
    }
    return s;
}

// Reads one PDF object from its source text; the caller owns the result. An error is passed on, so
// this must be called inside the caller's own fz_try.
pdf_obj *parse_obj(fz_context *ctx, pdf_document *doc, const char *text) {
    fz_stream *stm = fz_open_memory(ctx, reinterpret_cast<const unsigned char *>(text),
                                    std::char_traits<char>::length(text));
    pdf_lexbuf lexbuf;
    pdf_lexbuf_init(ctx, &lexbuf, PDF_LEXBUF_SMALL);
    pdf_obj *obj = nullptr;
    fz_try(ctx) {
        obj = pdf_parse_stm_obj(ctx, doc, stm, &lexbuf);
    }
    // Runs on success and on failure alike, so the lexer buffer and the stream are released before
    // the error travels on.
    fz_always(ctx) {
        pdf_lexbuf_fin(ctx, &lexbuf);
        fz_drop_stream(ctx, stm);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
    return obj;
}

// No font file is embedded, so the reader must supply the glyphs. /W gives the ASCII characters
// half an em and /DW everything else a full one, as advance in invoice_layout.cpp reckons.
const char *SONG_FONT = "<< /Type /Font /Subtype /Type0 /BaseFont /STSong-Light"
                        " /Encoding /UniGB-UCS2-H /DescendantFonts [ << /Type /Font"
                        " /Subtype /CIDFontType0 /BaseFont /STSong-Light /CIDSystemInfo"
                        " << /Registry (Adobe) /Ordering (GB1) /Supplement 2 >>"
                        " /FontDescriptor << /Type /FontDescriptor /FontName /STSong-Light"
                        " /Flags 6 /FontBBox [-25 -254 1000 880] /ItalicAngle 0 /Ascent 880"
                        " /Descent -120 /CapHeight 880 /StemV 93 >> /DW 1000 /W [1 95 500] >> ]"
                        " >>";

// The same font with the vertical form of the encoding: the -V at its end is what makes a run go
// down the page.
const char *SONG_VERTICAL_FONT = "<< /Type /Font /Subtype /Type0 /BaseFont /STSong-Light"
                                 " /Encoding /UniGB-UCS2-V /DescendantFonts [ << /Type /Font"
                                 " /Subtype /CIDFontType0 /BaseFont /STSong-Light /CIDSystemInfo"
                                 " << /Registry (Adobe) /Ordering (GB1) /Supplement 2 >>"
                                 " /FontDescriptor << /Type /FontDescriptor /FontName"
                                 " /STSong-Light /Flags 6 /FontBBox [-25 -254 1000 880]"
                                 " /ItalicAngle 0 /Ascent 880 /Descent -120 /CapHeight 880"
                                 " /StemV 93 >> /DW 1000 /W [1 95 500] >> ] >>";

// One of the standard PDF fonts, so it needs neither a descriptor nor a file.
const char *HELVETICA_FONT =
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";

// Glyph ids and advances (in 1/1000 em) of code points in a TrueType file. MuPDF's error
// handling jumps, so this keeps to plain data.
bool load_metrics(const char *path, std::size_t n, const char32_t *cps, int *gids, int *advances) {
    fz_context *ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    // Without a context there is no error handling to use, so this failure is reported by the
    // return value alone.
    if (!ctx)
        return false;
    fz_font *font = nullptr;
    bool ok = true;
    // A variable changed inside fz_try may lose its value when an error jumps out; fz_var keeps it
    // intact for the blocks below.
    fz_var(font);
    fz_var(ok);
    fz_try(ctx) {
        font = fz_new_font_from_file(ctx, nullptr, path, 0, 0);
        for (std::size_t i = 0; i < n; ++i) {
            // gids and advances need room for n entries each. A character the font lacks gets
            // glyph id 0.
            gids[i] = fz_encode_character(ctx, font, static_cast<int>(cps[i]));
            // MuPDF gives the advance as a fraction of an em, and PDF widths are in thousandths:
            // 0.5 becomes 500.
            advances[i] = static_cast<int>(1000.0f * fz_advance_glyph(ctx, font, gids[i], 0));
        }
    }
    fz_always(ctx) {
        fz_drop_font(ctx, font);
    }
    fz_catch(ctx) {
        ok = false;
    }
    fz_drop_context(ctx);
    return ok;
}

// Everything that needs C++ strings or containers is made ready here, before build_pdf enters
// MuPDF.
struct Prepared {
    // One stream for each page, failing pages included, so that a page and its stream share an
    // index.
    std::vector<std::string> contents;
    std::map<char32_t, int> gids;
    std::string widths; // /W array of the embedded font
    bool needs_unmapped = false;
    // Borrowed from the caller's options, which must live until the file is written.
    const std::vector<Attachment> *attachments = nullptr;
};

// Glyph ids and widths of the code points shown in the embedded font, read through MuPDF.
void measure_unmapped(Prepared &prep, const std::vector<Page> &pages) {
    for (const Page &p : pages)
        for (const TextRun &t : p.texts)
            if (t.font == Font::Unmapped) {
                prep.needs_unmapped = true;
                // The map keeps each code point once, however often it is shown; the zeros are
                // filled in below.
                for (char32_t cp : invoice_parser::to_u32(t.text))
                    prep.gids[cp] = 0;
            }
    // Documents that do not use the embedded font can be written on a machine without it.
    if (!prep.needs_unmapped)
        return;
    std::string path = unmapped_font_path();
    if (path.empty())
        throw std::runtime_error("DejaVuSans.ttf is not installed (fonts-dejavu-core)");
    // Fixes an order, so that the plain arrays filled by load_metrics can be matched back to their
    // code points by index.
    std::vector<std::pair<char32_t, int>> entries(prep.gids.begin(), prep.gids.end());
    std::vector<char32_t> cps;
    for (const auto &e : entries)
        cps.push_back(e.first);
    std::vector<int> gids(entries.size()), advances(entries.size());
    if (!load_metrics(path.c_str(), cps.size(), cps.data(), gids.data(), advances.data()))
        throw std::runtime_error("cannot load " + path);
    for (std::size_t i = 0; i < entries.size(); ++i)
        entries[i].second = gids[i];
    // Builds the /W array as pairs of a glyph id and its width: glyph 36 with advance 684 gives [
    // 36 [684] ].
    prep.widths.assign(1, '[');
    for (std::size_t i = 0; i < entries.size(); ++i) {
        prep.gids[entries[i].first] = entries[i].second;
        prep.widths.append(" ").append(std::to_string(entries[i].second));
        prep.widths.append(" [").append(std::to_string(advances[i])).append("]");
    }
    prep.widths += " ]";
}

// Builds and saves the document. MuPDF's error handling jumps, so this creates no C++ objects.
bool build_pdf(const char *path, const std::vector<Page> &pages, const Prepared &prep,
               const char *cid_font, const char *font_path, const pdf_write_options &opts,
               char *error, std::size_t error_size) {
    // Lacks the font file itself, which is attached as FontFile2 once it has been read.
    const char *descriptor = "<< /Type /FontDescriptor /FontName /ABCDEF+DejaVuSans /Flags 4"
                             " /FontBBox [-1021 -463 1793 1232] /ItalicAngle 0 /Ascent 928"
                             " /Descent -236 /CapHeight 729 /StemV 80 >>";
    fz_context *ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!ctx)
        return false;
    // All of these start as null, so that the clean-up can drop them no matter how far the work
    // got; MuPDF's drop functions accept null.
    pdf_document *doc = nullptr;
    fz_buffer *buf = nullptr;
    pdf_obj *resources = nullptr;
    pdf_obj *page_obj = nullptr;
    fz_pixmap *pix = nullptr;
    fz_image *image = nullptr;
    bool failed = false;
    fz_var(pix);
    fz_var(image);
    fz_var(doc);
    fz_var(buf);
    fz_var(resources);
    fz_var(page_obj);
    fz_var(failed);
    fz_try(ctx) {
        doc = pdf_create_document(ctx);
        // One resource dictionary is built and handed to every page, so fonts and images are
        // stored once and their names hold across the document.
        resources = pdf_new_dict(ctx, doc, 2);
        pdf_obj *fonts = pdf_dict_put_dict(ctx, resources, PDF_NAME(Font), 4);
        // The _drop calls take over the reference they are given, so nothing is left to release
        // here.
        pdf_dict_puts_drop(ctx, fonts, "F1",
                           pdf_add_object_drop(ctx, doc, parse_obj(ctx, doc, SONG_FONT)));
        pdf_dict_puts_drop(ctx, fonts, "F2",
                           pdf_add_object_drop(ctx, doc, parse_obj(ctx, doc, HELVETICA_FONT)));
        pdf_dict_puts_drop(ctx, fonts, "F4",
                           pdf_add_object_drop(ctx, doc, parse_obj(ctx, doc, SONG_VERTICAL_FONT)));
        if (prep.needs_unmapped) {
            pdf_obj *desc = pdf_add_object_drop(ctx, doc, parse_obj(ctx, doc, descriptor));
            buf = fz_read_file(ctx, font_path);
            pdf_dict_put_drop(ctx, desc, PDF_NAME(FontFile2),
                              pdf_add_stream(ctx, doc, buf, nullptr, 0));
            fz_drop_buffer(ctx, buf);
            // Set back to null after each release, here and below, because the clean-up would
            // otherwise drop the same buffer twice.
            buf = nullptr;
            pdf_obj *cid = pdf_add_object_drop(ctx, doc, parse_obj(ctx, doc, cid_font));
            pdf_dict_put_drop(ctx, cid, PDF_NAME(FontDescriptor), desc);
            pdf_obj *type0 = pdf_add_new_dict(ctx, doc, 5);
            pdf_dict_put(ctx, type0, PDF_NAME(Type), PDF_NAME(Font));
            pdf_dict_put(ctx, type0, PDF_NAME(Subtype), PDF_NAME(Type0));
            pdf_dict_put_name(ctx, type0, PDF_NAME(BaseFont), "ABCDEF+DejaVuSans");
            // Identity-H passes each two-byte code on as the CID, and the /CIDToGIDMap of cid_font
            // takes the CID as glyph id. This is why content_of can write glyph ids straight into
            // the text.
            pdf_dict_put(ctx, type0, PDF_NAME(Encoding), PDF_NAME(Identity_H));
            pdf_array_push_drop(ctx, pdf_dict_put_array(ctx, type0, PDF_NAME(DescendantFonts), 1),
                                cid);
            pdf_dict_puts_drop(ctx, fonts, "F3", type0);
        }
        // Runs across all pages, in the same order as first_image in write_pdf; a different order
        // would show the wrong picture on a page.
        int image_number = 0;
        for (const Page &p : pages)
            for (const Image &im : p.images) {
                // Gray without alpha, so a sample is one byte, as in the stored pixels.
                pix = fz_new_pixmap(ctx, fz_device_gray(ctx), im.width, im.height, nullptr, 0);
                unsigned char *samples = fz_pixmap_samples(ctx, pix);
                const std::ptrdiff_t stride = fz_pixmap_stride(ctx, pix);
                // Copied row by row, because a row of the pixmap may be longer in memory than the
                // image is wide.
                for (int y = 0; y < im.height; ++y)
                    std::memcpy(samples + y * stride, im.pixels.data() + y * im.width,
                                static_cast<std::size_t>(im.width));
                image = fz_new_image_from_pixmap(ctx, pix, nullptr);
                char name[32];
                std::snprintf(name, sizeof name, "Im%d", image_number++);
                // The dictionary is made with the first image, so a document without images has
                // none.
                pdf_obj *xobjects = pdf_dict_get(ctx, resources, PDF_NAME(XObject));
                if (xobjects == nullptr)
                    xobjects = pdf_dict_put_dict(ctx, resources, PDF_NAME(XObject), 4);
                pdf_dict_puts_drop(ctx, xobjects, name, pdf_add_image(ctx, doc, image));
                fz_drop_image(ctx, image);
                image = nullptr;
                fz_drop_pixmap(ctx, pix);
                pix = nullptr;
            }
        for (std::size_t i = 0; i < pages.size(); ++i) {
            const Page &p = pages[i];
            if (p.fails) {
                // The page tree counts a page that it does not hold: loading it throws.
                pdf_obj *pages_node = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Pages");
                pdf_dict_put_int(ctx, pages_node, PDF_NAME(Count),
                                 pdf_dict_get_int(ctx, pages_node, PDF_NAME(Count)) + 1);
                continue;
            }
            const std::string &content = prep.contents[i];
            // The bytes are copied, so the buffer does not depend on the string staying alive.
            buf = fz_new_buffer_from_copied_data(
                ctx, reinterpret_cast<const unsigned char *>(content.data()), content.size());
            page_obj = pdf_add_page(
                ctx, doc,
                fz_make_rect(0, 0, static_cast<float>(p.width), static_cast<float>(p.height)), 0,
                resources, buf);
            // -1 appends the page, which keeps the order of the pages given.
            pdf_insert_page(ctx, doc, -1, page_obj);
            pdf_drop_obj(ctx, page_obj);
            page_obj = nullptr;
            fz_drop_buffer(ctx, buf);
            buf = nullptr;
        }
        if (prep.attachments != nullptr && !prep.attachments->empty()) {
            pdf_obj *root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
            pdf_obj *names = pdf_dict_put_dict(ctx, root, PDF_NAME(Names), 1);
            pdf_obj *tree = pdf_dict_put_dict(ctx, names, PDF_NAME(EmbeddedFiles), 1);
            // The list holds a name followed by its file, one pair for each attachment, so the two
            // pushes below belong together.
            pdf_obj *list = pdf_dict_put_array(ctx, tree, PDF_NAME(Names), 2);
            for (const Attachment &a : *prep.attachments) {
                buf = fz_new_buffer_from_copied_data(
                    ctx, reinterpret_cast<const unsigned char *>(a.bytes.data()), a.bytes.size());
                pdf_obj *fs =
                    pdf_add_embedded_file(ctx, doc, a.name.c_str(), "text/xml", buf, -1, -1, 0);
                fz_drop_buffer(ctx, buf);
                buf = nullptr;
                pdf_array_push_text_string(ctx, list, a.name.c_str());
                pdf_array_push_drop(ctx, list, fs);
            }
        }
        pdf_save_document(ctx, doc, path, &opts);
    }
    // Reached after success and after an error. Whatever was already released is null by now, and
    // the document goes last, after the objects that belong to it.
    fz_always(ctx) {
        fz_drop_image(ctx, image);
        fz_drop_pixmap(ctx, pix);
        fz_drop_buffer(ctx, buf);
        pdf_drop_obj(ctx, page_obj);
        pdf_drop_obj(ctx, resources);
        pdf_drop_document(ctx, doc);
    }
    fz_catch(ctx) {
        failed = true;
        // The message belongs to the context, so it must be copied out before the context is
        // dropped.
        std::snprintf(error, error_size, "%s", fz_caught_message(ctx));
    }
    fz_drop_context(ctx);
    return !failed;
}

} // namespace

void write_pdf(const std::string &path, const std::vector<Page> &pages,
               const WriteOptions &options) {
    // A failing page only raises the count at the end of the page tree, so a readable page after
    // it would not get the page number the caller expects. Starting at 1 lets empty and
    // single-page lists through.
    for (std::size_t i = 1; i < pages.size(); ++i)
        if (pages[i - 1].fails && !pages[i].fails)
            throw std::runtime_error("a failing page must come after every readable page");
    Prepared prep;
    prep.attachments = &options.attachments;
    // Must run before the loop below, because content_of writes the glyph ids found here.
    measure_unmapped(prep, pages);
    // Each page's images are numbered on from the page before: after a page with two images the
    // next one starts at Im2.
    int first_image = 0;
    for (const Page &p : pages) {
        prep.contents.push_back(content_of(p, prep.gids, first_image));
        first_image += static_cast<int>(p.images.size());
    }
    std::string font_path = unmapped_font_path();
    // Without text in the embedded font the widths are empty and this is no complete object, but
    // build_pdf parses it only when that font is needed.
    std::string cid_font = "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /ABCDEF+DejaVuSans"
                           " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity)"
                           " /Supplement 0 >> /DW 600 /W " +
                           prep.widths + " /CIDToGIDMap /Identity >>";
    pdf_write_options opts = pdf_default_write_options;
    opts.do_compress = 1;
    // Either password turns encryption on. Without an owner password the user password serves as
    // both.
    if (!options.user_password.empty() || !options.owner_password.empty()) {
        opts.do_encrypt = PDF_ENCRYPT_AES_256;
        opts.permissions = -4; // everything allowed
        // A password longer than MuPDF's field is cut to fit.
        std::snprintf(opts.upwd_utf8, sizeof opts.upwd_utf8, "%s", options.user_password.c_str());
        std::snprintf(opts.opwd_utf8, sizeof opts.opwd_utf8, "%s",
                      options.owner_password.empty() ? options.user_password.c_str()
                                                     : options.owner_password.c_str());
    }

    // Stands as the message when no context can be made, since build_pdf then returns before it
    // writes one.
    char error[256] = "cannot create MuPDF context";
    if (!build_pdf(path.c_str(), pages, prep, cid_font.c_str(), font_path.c_str(), opts, error,
                   sizeof error))
        throw std::runtime_error("cannot write " + path + ": " + error);
}

} // namespace pdf_fixture
