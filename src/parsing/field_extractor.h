#pragma once

#include "invoice_data.h"

#include <string>
#include <string_view>

namespace invoice_parser {

// Reads the fields of an invoice out of its text (PDF page texts with tagged lines, or the
// OFD fallback text). Stateless; safe to use from several threads.
class InvoiceFieldExtractor {
public:
    InvoiceData extract(std::string_view text) const;
};

} // namespace invoice_parser
