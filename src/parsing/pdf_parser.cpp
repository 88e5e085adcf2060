#include "pdf_parser.h"

#include "diagnostics.h"
#include "field_extractor.h"
#include "image/image_parser.h"
#include "pdf/pdf_attachments.h"
#include "pdf/pdf_document.h"
#include "pdf/qr_fallback.h"
#include "pdf/qr_reader.h"
#include "pdf_row_rules.h"
#include "text_util.h"
#include "xml/xml_invoice.h"

#include <cmath>
#include <exception>
#include <memory>

namespace invoice_parser {

// MuPDF is linked into every build of this library.
const bool PDF_AVAILABLE = true;

namespace {

// The name of the extractor, as the failure line shows it.
constexpr const char *EXTRACTOR_NAME = "MuPDF";

// Whether the amounts read show amount + tax = total (the amount alone where no tax is read).
bool amounts_agree(const InvoiceData &d) {
    const auto amount = parse_decimal(d.amount), total = parse_decimal(d.total_amount);
    const auto tax = d.tax_amount.empty() ? std::optional<double>(0) : parse_decimal(d.tax_amount);
    if (d.amount.empty() || d.total_amount.empty() || !amount || !total || !tax)
        return false;
    return std::llround(*amount * 100) + std::llround(*tax * 100) == std::llround(*total * 100);
}

// The code's amount against the text's: the total on digital invoices and railway tickets, the
// amount without tax on the older types. A difference is kept and named, never settled.
void check_against_code(InvoiceData &data, const QrPayload &qr, FieldSources *sources) {
    const bool total = qr_amount_is_total(qr.type);
    const std::string &code = total ? qr.total_amount : qr.amount;
    const std::string &text = total ? data.total_amount : data.amount;
    if (code.empty() || text.empty())
        return;
    const auto a = parse_decimal(code), b = parse_decimal(text);
    const bool same = a && b && std::llround(*a * 100) == std::llround(*b * 100);
    const std::string field = total ? "价税合计" : "金额";
    if (same) {
        if (sources)
            sources->push_back({"check", std::string("QR code's amount = ") +
                                             (total ? "total" : "amount") + " (" + code + ")"});
        return;
    }
    std::string reason = "二维码金额 " + code + " ≠ " + field + " " + text;
    if (sources)
        sources->push_back({"check", "FAILED: " + reason});
    data.checks.push_back(std::move(reason));
}

// The code read when the text leaves a field it gives, when the amounts need checking, or
// always; a failure to read it is reported and leaves the record as the text gave it.
void read_qr(PdfDocument &document, bool always, InvoiceData &data, std::optional<QrPayload> &qr,
             FieldSources *sources) {
    const bool check = !amounts_agree(data);
    if (!always && !check && !qr_fallback_needed(data)) {
        if (sources)
            sources->push_back({"qr", "not read: the text gives every field it checks"});
        return;
    }
    try {
        qr = read_invoice_qr(document);
    } catch (const std::exception &e) {
        diagnostic(std::string("[PDF] 二维码读取错误: ") + e.what());
    }
    if (sources)
        sources->push_back({"qr", qr ? "read: " + qr->raw : std::string("read: none found")});
    if (!qr)
        return;
    check_against_code(data, *qr, sources);
    apply_qr_payload(data, *qr);
}

// The record the file carries (a railway ticket's XBRL attachment): the printed text is checked
// against it, and what the text leaves empty it fills. A data file that cannot be read is
// reported and passed over.
void check_carried_record(PdfDocument &document, InvoiceData &data, FieldSources *sources) {
    for (const PdfAttachment &a : xml_attachments(document)) {
        try {
            if (const auto record = read_embedded_record(a.bytes)) {
                if (sources)
                    sources->push_back({"all", "checked against the attached " + a.name});
                check_against_record(data, *record, sources);
                return;
            }
        } catch (const std::exception &e) {
            diagnostic(std::string("[PDF] 数据文件解析错误: ") + e.what());
        }
    }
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

InvoiceData PDFParser::parse_explained(const std::string &file_path, FieldSources &sources,
                                       std::optional<QrPayload> &qr) const {
    return parse_pdf(file_path, false, qr, &sources);
}

InvoiceData PDFParser::parse_pdf(const std::string &file_path, bool always_qr,
                                 std::optional<QrPayload> &qr, FieldSources *sources) const {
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
        InvoiceData data = InvoiceFieldExtractor().extract(text, sources);
        data.original_filename = named.original_filename;
        if (document) {
            check_carried_record(*document, data, sources);
            read_qr(*document, always_qr, data, qr, sources);
        }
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
