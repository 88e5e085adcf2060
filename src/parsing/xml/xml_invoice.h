#pragma once

// Invoices as data: the 数电 invoice the tax platform hands out as an XML file (root EInvoice),
// and the records PDFs and OFDs carry inside them (an OFD's original_invoice.xml, XBRL instances
// of the railway and invoice taxonomies), which the printed text is checked against.

#include "field_extractor.h"
#include "invoice_data.h"

#include <optional>
#include <string>
#include <string_view>

namespace invoice_parser {

// The fields of an EInvoice document (no namespace); nullopt for XML of another kind. Throws
// xml::XmlError for XML that is malformed or past the reader's bounds.
std::optional<InvoiceData> read_einvoice(std::string_view text);

// A record carried inside an invoice file: an OFD's eInvoice of the 2019 schema
// (http://www.edrm.org.cn/schema/e-invoice/2019), or an XBRL instance of the railway (.../rai) or
// invoice (.../inv) taxonomy. `data_file` names its kind; nullopt for XML of another kind.
// Throws xml::XmlError as read_einvoice does.
std::optional<InvoiceData> read_embedded_record(std::string_view text);

// The printed fields against the carried record, field by field: a field the text left empty
// takes the record's value (number, date, the total, the parties, the issuer; the amount and the
// tax only where the text printed neither apart, so that a ticket keeps its one printed fare);
// one that differs is kept as printed and named in `checks`. Sets `data_file`, the kind where
// the text gave none, and the record's lines and details.
void check_against_record(InvoiceData &printed, const InvoiceData &record,
                          FieldSources *sources = nullptr);

// Reads an .xml file: an EInvoice gives its fields, with data_file "数据文件"; anything else
// gives the record with only original_filename. Never throws; a failure is one "[XML]" line.
class XmlInvoiceParser {
public:
    InvoiceData parse(const std::string &file_path) const;
};

} // namespace invoice_parser
