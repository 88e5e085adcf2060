#include "pdf/pdf_document.h"

#include "pdf/content_device.h"
#include "pdf/table_finder.h"
#include "pdf/text_layout.h"

#include "invoice_data.h"

#include <stdexcept>

namespace invoice_parser {

namespace {

// MuPDF reports warnings and errors through callbacks that print by default; the library
// speaks only through its own diagnostics, and failures come back as exceptions.
void quiet(void *, const char *) {}

} // namespace

struct PdfDocument::Impl {
    fz_context *ctx = nullptr;
    pdf_document *doc = nullptr;
    int pages = 0;

    ~Impl() {
        if (ctx != nullptr) {
            pdf_drop_document(ctx, doc);
            fz_drop_context(ctx);
        }
    }

    [[noreturn]] void fail(const std::string &what) const {
        throw std::runtime_error(what + ": " + fz_caught_message(ctx));
    }
};

PdfDocument::PdfDocument(const std::string &path) : impl_(std::make_unique<Impl>()) {
    // MuPDF would wait on a FIFO for ever; a folder or device is no document either.
    if (is_special_file(path))
        throw std::runtime_error("cannot open PDF: not a regular file");
    if (is_larger_than(path, MAX_PDF_FILE_BYTES))
        throw std::runtime_error("cannot open PDF: larger than " +
                                 std::to_string(MAX_PDF_FILE_BYTES >> 20) + " MB");
    Impl &d = *impl_;
    d.ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (d.ctx == nullptr)
        throw std::runtime_error("cannot create a MuPDF context");
    fz_context *ctx = d.ctx;
    fz_set_warning_callback(ctx, quiet, nullptr);
    fz_set_error_callback(ctx, quiet, nullptr);
    pdf_document *doc = nullptr;
    int pages = 0;
    bool locked = false;
    fz_var(doc);
    fz_var(pages);
    fz_var(locked);
    fz_try(ctx) {
        doc = pdf_open_document(ctx, path.c_str());
        // Owner-password-only files open with the empty user password, as viewers do.
        if (pdf_needs_password(ctx, doc) && !pdf_authenticate_password(ctx, doc, ""))
            locked = true;
        else
            pages = pdf_count_pages(ctx, doc);
    }
    fz_catch(ctx) {
        std::string message = fz_caught_message(ctx);
        pdf_drop_document(ctx, doc);
        throw std::runtime_error("cannot open PDF: " + message);
    }
    d.doc = doc;
    if (locked)
        throw std::runtime_error("cannot open PDF: it is encrypted with a password");
    d.pages = pages;
}

PdfDocument::~PdfDocument() = default;

int PdfDocument::page_count() const {
    return impl_->pages;
}

fz_context *PdfDocument::mupdf_context() const {
    return impl_->ctx;
}

pdf_document *PdfDocument::mupdf_document() const {
    return impl_->doc;
}

pdf::PageContent PdfDocument::page_content(int index) {
    Impl &d = *impl_;
    if (index < 0 || index >= d.pages)
        throw std::runtime_error("no page " + std::to_string(index + 1));
    fz_context *ctx = d.ctx;
    pdf::PageContent content;
    pdf::PageFonts fonts;
    pdf_page *page = nullptr;
    fz_device *dev = nullptr;
    fz_cookie cookie{};
    bool failed = false, over_cap = false;
    fz_var(page);
    fz_var(dev);
    fz_try(ctx) {
        page = pdf_load_page(ctx, d.doc, index);
        fonts.collect(ctx, d.doc, pdf_page_resources(ctx, page));
        dev = pdf::new_content_device(ctx, &content, &fonts, &cookie);
        fz_run_page_contents(ctx, &page->super, dev, fz_identity, &cookie);
        fz_close_device(ctx, dev);
    }
    fz_always(ctx) {
        over_cap = dev != nullptr && pdf::content_over_cap(dev);
        fz_drop_device(ctx, dev);
        fonts.release(ctx);
        if (page != nullptr)
            fz_drop_page(ctx, &page->super);
    }
    fz_catch(ctx) {
        failed = true;
    }
    // Whether the interpreter passed the abort on or ended the page quietly, a page over the cap
    // is unreadable: what it kept is only a part.
    if (over_cap)
        throw std::runtime_error("cannot read page " + std::to_string(index + 1) +
                                 ": it draws more than " + std::to_string(pdf::MAX_PAGE_ITEMS) +
                                 " glyphs and lines or makes more than " +
                                 std::to_string(pdf::MAX_PAGE_CALLS) + " drawing calls");
    if (failed)
        d.fail("cannot read page " + std::to_string(index + 1));
    return content;
}

PageExtract PdfDocument::extract_page(int index) {
    pdf::PageContent content = page_content(index);
    PageExtract out;
    out.text = pdf::layout_text(content.glyphs, true);
    out.tables = pdf::find_tables(content);
    return out;
}

} // namespace invoice_parser
