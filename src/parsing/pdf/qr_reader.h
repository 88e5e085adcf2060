#pragma once

#include "pdf/qr_payload.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace invoice_parser {

class PdfDocument;

struct QrReadOptions {
    // The code's longer side in pixels at each attempt, smallest first; the next size is rendered
    // only when the previous one decodes nothing in that region.
    std::vector<int> sizes{120, 240};
    // Pages read from the first; an invoice prints its code on its first page.
    int max_pages = 2;
    // Images are decoded whole whatever size they are drawn at, so their declared pixels are the
    // work: an image declaring more than this is left out (a printed code needs a few hundred
    // thousand), and rendering stops once the images under the rendered regions of the file
    // have declared this many pixels in all.
    std::size_t max_image_pixels = std::size_t{16} << 20;
    std::size_t file_pixel_budget = std::size_t{64} << 20;
};

// The texts of the QR codes found on a document's first pages, each once, in the order found
// (the regions nearest the page's top left first). Only the regions where a code may be are
// rendered: square images, and clusters of dark filled squares. Throws std::runtime_error when a
// page cannot be read.
std::vector<std::string> read_qr_texts(PdfDocument &document, const QrReadOptions &options = {});

// The invoice record of the first code on the first pages that carries one; reading stops
// there. nullopt when no code decodes into a record. Throws as read_qr_texts does.
std::optional<QrPayload> read_invoice_qr(PdfDocument &document, const QrReadOptions &options = {});

} // namespace invoice_parser
