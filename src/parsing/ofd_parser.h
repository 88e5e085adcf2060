/*
 * Declares a parser without data members whose const methods take a path.
 */
#pragma once

#include "invoice_data.h"

#include <string>

namespace invoice_parser {

class OFDParser {
public:
    InvoiceData parse(const std::string &file_path) const;
    std::string _extract_text(const std::string &ofd_path) const;
};

} // namespace invoice_parser
