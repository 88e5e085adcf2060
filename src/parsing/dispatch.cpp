/*
 * Routes a file by its lower-cased extension, so .PDF and .pdf take the same parser; an OFD may be
 * read twice, first as text and then as a picture.
 */
#include "dispatch.h"

#include "image/image_parser.h"
#include "image/invoice_images.h"
#include "ofd/ofd_parser.h"
#include "pdf_parser.h"
#include "xml/xml_invoice.h"

namespace invoice_parser {

InvoiceData parse_invoice(const std::string &file_path) {
    const std::string ext = ascii_lower(extension_of(file_path));
    if (ext == ".pdf")
        return PDFParser().parse(file_path);
    if (ext == ".ofd") {
        // One field read is enough to keep the text result: the picture test runs only when all
        // three are empty.
        InvoiceData data = OFDParser().parse(file_path);
        // A scan saved as OFD: its page is one picture, and the text rules found nothing.
        if (data.invoice_number.empty() && data.invoice_date.empty() && data.total_amount.empty() &&
            image::ofd_is_picture(file_path))
            return image::parse_image_invoice(file_path);
        return data;
    }
    if (ext == ".xml")
        return XmlInvoiceParser().parse(file_path);
    if (is_image_format(file_path))
        return image::parse_image_invoice(file_path);
    // A file no branch takes yields a record holding just its name.
    InvoiceData data;
    data.original_filename = last_component(file_path);
    return data;
}

} // namespace invoice_parser
