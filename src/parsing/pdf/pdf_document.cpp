#include "pdf/pdf_document.h"

#include <stdexcept>

namespace invoice_parser {

struct PdfDocument::Impl {};

PdfDocument::PdfDocument(const std::string &) : impl_(std::make_unique<Impl>()) {
    throw std::runtime_error("PDF reading is not built yet");
}
PdfDocument::~PdfDocument() = default;
int PdfDocument::page_count() const { return 0; }
PageExtract PdfDocument::extract_page(int) { return {}; }

} // namespace invoice_parser
