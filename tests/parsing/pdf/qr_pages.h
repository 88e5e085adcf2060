#pragma once

// QR codes drawn on fixture pages, as invoices print them: an image, or one filled square per
// dark module. Points, origin top left.

#include "pdf_fixture.h"

#include <string>

namespace qr_pages {

enum class Damage { None, Few, Third };

// The code of `text` as a grey image with a four-module quiet zone, `side` points wide at (x, y).
void code_image(pdf_fixture::Page &page, double x, double y, double side, const std::string &text,
                Damage damage = Damage::None);

// The code of `text` as filled squares `module` points wide, its top left corner at (x, y): each
// square filled on its own, or all of them as one path.
void code_squares(pdf_fixture::Page &page, double x, double y, double module,
                  const std::string &text, bool one_path = false);

} // namespace qr_pages
