#pragma once

#include "invoice_data.h"
#include "ofd/ofd_markup.h"

#include <functional>
#include <string>

// What an OFD package states by name, read before any positional guess: the custom data items
// of OFD.xml and the e-invoice data (or the XBRL accounting voucher) that packages attach as XML.
namespace invoice_parser {

// Gives the package's XML parts after OFD.xml one at a time, in archive order: fills `text`
// and returns true, or returns false when there are no more.
using NextXmlPart = std::function<bool(std::string &text)>;

// OFD.xml's custom data items 购买方名称, 销售方名称, 价税合计 and 开票人, read as the
// invoice-number item is read. A stated total replaces the computed sum.
void read_named_custom_data(const MarkupText &ofd_xml, InvoiceData &data);

// What the named elements tell besides the fields.
struct NamedElementsRead {
    // The railway e-ticket's data (elements rai:...) gave a value: the package is a railway
    // e-ticket, whose page holds no party names or issuer to guess.
    bool railway_ticket = false;
    // Its rai:AmountRefunded holds a value.
    bool amount_refunded = false;
};

// The e-invoice elements (any namespace prefix or none), then the railway e-ticket's (prefix
// rai:), then the voucher's, searched in OFD.xml and then in each further part: the invoice
// number, date and party names only where still empty; the totals and the issuer always (an
// empty value empties the field); the note, when not empty, as the remark. An element marked
// xsi:nil="true" counts as absent. Parts are read only as long as a value is still sought.
NamedElementsRead read_named_elements(const MarkupText &ofd_xml, const NextXmlPart &next_part,
                                      InvoiceData &data);

} // namespace invoice_parser
