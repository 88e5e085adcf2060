#include "field_extractor.h"

namespace invoice_parser {

InvoiceData InvoiceFieldExtractor::extract(std::string_view) const { return {}; }

} // namespace invoice_parser
