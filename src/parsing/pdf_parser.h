#pragma once

#include "invoice_data.h"

#include <string>

namespace invoice_parser {

// Whether this build can read PDF files.
extern const bool PDF_AVAILABLE;

class PDFParser {
public:
    InvoiceData parse(const std::string &file_path) const;
    std::string _extract_text(const std::string &pdf_path) const;
};

} // namespace invoice_parser
