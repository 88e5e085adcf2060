#pragma once

#include "invoice_data.h"

#include <string>

namespace invoice_parser {

// Parses one invoice file with the parser its extension names. Never throws for a file that
// cannot be read or understood; the record always carries original_filename.
InvoiceData parse_invoice(const std::string &file_path);

} // namespace invoice_parser
