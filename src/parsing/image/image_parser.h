#pragma once

#include "image/invoice_images.h"
#include "invoice_data.h"

#include <string>

namespace invoice_parser::image {

// The record of an invoice read as pictures: the number, the date and the amount from its QR
// code (the total on the types whose code carries it, the amount without tax on the others),
// and, in builds with the text recogniser, what the upright page prints, the code's values kept
// where both give one.
InvoiceData invoice_from_images(const InvoiceImages &images, const std::string &file_name);

// The same from a file (picture, text-less PDF, picture OFD). Never throws: a picture refused
// or unreadable prints its diagnostic line and gives the record with only the file name.
InvoiceData parse_image_invoice(const std::string &path);

} // namespace invoice_parser::image
