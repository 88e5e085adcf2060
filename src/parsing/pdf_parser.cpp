#include "pdf_parser.h"

#include "diagnostics.h"
#include "field_extractor.h"
#include "image/image_parser.h"
#include "pdf/pdf_document.h"
#include "pdf/qr_fallback.h"
#include "pdf/qr_reader.h"
#include "pdf_row_rules.h"

#include <exception>
#include <memory>

namespace invoice_parser {

// MuPDF is linked into every build of this library.
const bool PDF_AVAILABLE = true;

namespace {

// The name of the extractor, as the failure line shows it.
constexpr const char *EXTRACTOR_NAME = "MuPDF";

// The code read when the text leaves a field it gives, or always; a failure to read it is
// reported and leaves the record as the text gave it.
void read_qr(PdfDocument &document, bool always, InvoiceData &data, std::optional<QrPayload> &qr) {
    if (!always && !qr_fallback_needed(data))
        return;
    try {
        qr = read_invoice_qr(document);
    } catch (const std::exception &e) {
        diagnostic(std::string("[PDF] 二维码读取错误: ") + e.what());
    }
    if (qr)
        apply_qr_payload(data, *qr);
}

} // namespace

InvoiceData PDFParser::parse(const std::string &file_path) const {
    std::optional<QrPayload> qr;
    return parse_pdf(file_path, false, qr);
}

InvoiceData PDFParser::parse_reading_qr(const std::string &file_path,
                                        std::optional<QrPayload> &qr) const {
    return parse_pdf(file_path, true, qr);
}

InvoiceData PDFParser::parse_pdf(const std::string &file_path, bool always_qr,
                                 std::optional<QrPayload> &qr) const {
    InvoiceData named;
    named.original_filename = last_component(file_path);
    qr.reset();
    try {
        // The document stays open for the code, whose search then finds its fonts loaded.
        std::unique_ptr<PdfDocument> document;
        const std::string text = read_text(file_path, document);
        // A scan saved as PDF: pages without text are read as pictures.
        if (document && text.find_first_not_of(" \t\r\n\f") == std::string::npos &&
            document->page_count() > 0) {
            image::InvoiceImages images = image::read_pdf_images(*document);
            qr = images.qr;
            return image::invoice_from_images(images, named.original_filename);
        }
        InvoiceData data = InvoiceFieldExtractor().extract(text);
        data.original_filename = named.original_filename;
        if (document)
            read_qr(*document, always_qr, data, qr);
        return data;
    } catch (const std::exception &e) {
        diagnostic(std::string("[PDF] 解析错误: ") + e.what());
    } catch (...) {
        diagnostic("[PDF] 解析错误: 未知错误");
    }
    return named;
}

std::string PDFParser::_extract_text(const std::string &pdf_path) const {
    std::unique_ptr<PdfDocument> document;
    return read_text(pdf_path, document);
}

std::string PDFParser::read_text(const std::string &pdf_path,
                                 std::unique_ptr<PdfDocument> &document) const {
    if (!PDF_AVAILABLE)
        return {};
    // Any failure drops the pages already read: a partial text could yield a wrong field that
    // looks right.
    try {
        document = std::make_unique<PdfDocument>(pdf_path);
        std::string text;
        const int pages = document->page_count();
        for (int i = 0; i < pages; ++i) {
            if (i > 0)
                text += '\n';
            text += page_block(document->extract_page(i));
        }
        return text;
    } catch (const std::exception &e) {
        diagnostic(std::string("[PDF] ") + EXTRACTOR_NAME + " 错误: " + e.what());
    } catch (...) {
        diagnostic(std::string("[PDF] ") + EXTRACTOR_NAME + " 错误: 未知错误");
    }
    // A document that failed is not searched for its code either: one failure, one line.
    document.reset();
    return {};
}

} // namespace invoice_parser
