#pragma once

#include "image/gray_image.h"
#include "image/picture_file.h"
#include "image/qr_decode.h"
#include "pdf/qr_payload.h"

#include <optional>
#include <string>
#include <vector>

namespace invoice_parser {
class PdfDocument;
}

namespace invoice_parser::image {

// An invoice read as pictures: a photo or scan, the pages of a PDF that holds no text, or the
// image an OFD's page holds.
struct InvoiceImages {
    // The pages (a picture file has one), each turned upright by the quarter turns the QR code
    // showed; as taken when no code was found.
    std::vector<GrayImage> pages;
    // Quarter turns clockwise applied to the pages.
    int quarter_turns = 0;
    // The texts of the codes found, and the invoice record of the first that carries one.
    std::vector<std::string> qr_texts;
    std::optional<QrPayload> qr;
};

// The QR codes in a photo or scan of any size, each once: the picture scanned whole when small
// enough and then shrunk, and failing that searched in overlapping tiles (a code a few hundred
// pixels wide in a 12-megapixel photo), the work bounded by the picture's size.
std::vector<QrCode> find_qr_codes(const GrayImage &picture);

// The pages of `path` as upright pictures with their code: a picture file (.jpg .jpeg .png
// .tif .tiff .bmp), a PDF whose pages hold no text, or an OFD whose page holds an image. Throws
// std::runtime_error (PictureRefused for pictures) with the reason when nothing can be read.
InvoiceImages read_invoice_images(const std::string &path);

// The first page of the same file in colour, decoded within the same bounds and of the same size
// as the grey page `read_invoice_images` gives before it is turned: what the details show, on
// which the record's boxes are drawn. Throws as `read_invoice_images` does.
ColourImage first_page_in_colour(const std::string &path);

// The first pages of an open PDF rendered in grey (about 300 dpi, within MAX_PICTURE_SIDE),
// each refused when its images declare more than MAX_DECLARED_PIXELS.
InvoiceImages read_pdf_images(PdfDocument &document);

// True when an OFD package's pages print no text and it holds a picture: a scan saved as OFD.
bool ofd_is_picture(const std::string &path);

// Sets a picture read from an invoice upright by the code found on it and reads the code's
// record.
void settle_codes(InvoiceImages &images);

} // namespace invoice_parser::image
