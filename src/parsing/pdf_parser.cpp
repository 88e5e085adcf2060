#include "pdf_parser.h"

namespace invoice_parser {

const bool PDF_AVAILABLE = true;

InvoiceData PDFParser::parse(const std::string &file_path) const {
    InvoiceData data;
    data.original_filename = last_component(file_path);
    return data;
}

std::string PDFParser::_extract_text(const std::string &) const { return {}; }

} // namespace invoice_parser
