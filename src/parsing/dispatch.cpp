/*
 * Picks a parser by the file's extension, ignoring ASCII case.
 */
#include "dispatch.h"

#include "ofd/ofd_parser.h"
#include "pdf_parser.h"

namespace invoice_parser {

InvoiceData parse_invoice(const std::string &file_path) {
    const std::string ext = ascii_lower(extension_of(file_path));
    if (ext == ".pdf")
        return PDFParser().parse(file_path);
    if (ext == ".ofd")
        return OFDParser().parse(file_path);
    // Any other extension yields a record with only the file name filled in here.
    InvoiceData data;
    data.original_filename = last_component(file_path);
    return data;
}

} // namespace invoice_parser
