#pragma once

#include "image/ocr_page.h"
#include "text_util.h"

#include <string>

namespace test_support {

// A recognised line of characters 20 pixels wide and 24 tall, starting at x; a space in `text`
// leaves one character's width empty and begins a new word. Each character's ink box is drawn a
// little narrower and at its own height, as a recogniser reports it.
inline invoice_parser::image::OcrLine line(const std::string &text, int x, int top,
                                           int confidence = 95) {
    invoice_parser::image::OcrLine l;
    l.x0 = x;
    l.top = top;
    l.bottom = top + 24;
    bool word_start = true;
    for (char32_t cp : invoice_parser::to_u32(text)) {
        if (cp == U' ') {
            x += 20;
            word_start = true;
            continue;
        }
        const int ink_top = top + static_cast<int>(cp % 5); // uneven ink, one line all the same
        l.symbols.push_back({cp, x + 3, ink_top, x + 17, ink_top + 18, confidence, word_start});
        word_start = false;
        x += 20;
    }
    l.x1 = x;
    return l;
}

} // namespace test_support
