/*
 * Builds an InvoiceData that carries only the last component of the path as its original filename.
 */
#include "ofd_parser.h"

namespace invoice_parser {

InvoiceData OFDParser::parse(const std::string &file_path) const {
    InvoiceData data;
    data.original_filename = last_component(file_path);
    return data;
}

std::string OFDParser::_extract_text(const std::string &) const { return {}; }

} // namespace invoice_parser
