#include "pdf_parser.h"

#include "diagnostics.h"
#include "field_extractor.h"
#include "pdf/pdf_document.h"
#include "pdf_row_rules.h"

#include <exception>

namespace invoice_parser {

// MuPDF is linked into every build of this library.
const bool PDF_AVAILABLE = true;

namespace {

// The name of the extractor, as the failure line shows it.
constexpr const char *EXTRACTOR_NAME = "MuPDF";

} // namespace

InvoiceData PDFParser::parse(const std::string &file_path) const {
    InvoiceData named;
    named.original_filename = last_component(file_path);
    try {
        InvoiceData data = InvoiceFieldExtractor().extract(_extract_text(file_path));
        data.original_filename = named.original_filename;
        return data;
    } catch (const std::exception &e) {
        diagnostic(std::string("[PDF] 解析错误: ") + e.what());
    } catch (...) {
        diagnostic("[PDF] 解析错误: 未知错误");
    }
    return named;
}

std::string PDFParser::_extract_text(const std::string &pdf_path) const {
    if (!PDF_AVAILABLE)
        return {};
    // Any failure drops the pages already read: a partial text could yield a wrong field that
    // looks right.
    try {
        PdfDocument document(pdf_path);
        std::string text;
        const int pages = document.page_count();
        for (int i = 0; i < pages; ++i) {
            if (i > 0)
                text += '\n';
            text += page_block(document.extract_page(i));
        }
        return text;
    } catch (const std::exception &e) {
        diagnostic(std::string("[PDF] ") + EXTRACTOR_NAME + " 错误: " + e.what());
    } catch (...) {
        diagnostic(std::string("[PDF] ") + EXTRACTOR_NAME + " 错误: 未知错误");
    }
    return {};
}

} // namespace invoice_parser
