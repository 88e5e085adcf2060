#pragma once

#include "field_extractor.h"
#include "invoice_data.h"
#include "pdf/qr_payload.h"

#include <memory>
#include <optional>
#include <string>

namespace invoice_parser {

// Whether this build can read PDF files.
extern const bool PDF_AVAILABLE;

class PdfDocument;

class PDFParser {
public:
    // Reads the invoice's QR code only when the text leaves 发票号码, 开票日期 or the total
    // empty, or when the amounts read do not show amount + tax = total: the code's amount then
    // checks them, and a difference is named in the record's checks.
    InvoiceData parse(const std::string &file_path) const;
    // Reads the code whatever the text gives, so that its number and date always win over
    // differing text values; `qr` receives the decoded record, or nullopt.
    InvoiceData parse_reading_qr(const std::string &file_path, std::optional<QrPayload> &qr) const;
    // As parse, telling where each field came from and which checks it passed.
    InvoiceData parse_explained(const std::string &file_path, FieldSources &sources,
                                std::optional<QrPayload> &qr) const;
    std::string _extract_text(const std::string &pdf_path) const;

private:
    InvoiceData parse_pdf(const std::string &file_path, bool always_qr,
                          std::optional<QrPayload> &qr, FieldSources *sources = nullptr) const;
    // The text, with the document left open in `document` (null when it could not be opened).
    std::string read_text(const std::string &pdf_path,
                          std::unique_ptr<PdfDocument> &document) const;
};

} // namespace invoice_parser
