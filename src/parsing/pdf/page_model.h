#pragma once

#include <vector>

namespace invoice_parser::pdf {

// What the reader takes from a page's content. Page points, origin top left, y growing down.

// One character with the box that pdfminer-family tools give it: along the baseline over the
// glyph's advance, across it one em whose lower edge lies at the font's descent.
struct Glyph {
    char32_t cp = 0;
    double x0 = 0, top = 0, x1 = 0, bottom = 0;
    bool upright = true;
};

// A straight piece of a stroked or filled path.
struct Segment {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct PageContent {
    std::vector<Glyph> glyphs;
    std::vector<Segment> segments;
};

// Distance within which positions cluster, words and edges join, and edges meet.
inline constexpr double TOLERANCE = 3.0;

} // namespace invoice_parser::pdf
