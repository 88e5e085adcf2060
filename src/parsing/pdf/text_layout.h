#pragma once

#include "pdf/page_model.h"

#include <cstddef>
#include <string>
#include <vector>

namespace invoice_parser::pdf {

// Items grouped by chained clusters of their keys: the distinct keys in ascending order, a key
// joining the current cluster when it is at most tol above the previous key (so clusters chain).
// Returns item indices per cluster, clusters ascending, items of a cluster in their given order.
std::vector<std::vector<std::size_t>> group_by_cluster(const std::vector<double> &keys,
                                                       double tol = TOLERANCE);

struct Word {
    std::u32string text;
    double x0 = 0, top = 0; // smallest over its glyphs
    bool upright = true;
    double x1 = 0, bottom = 0; // largest over its glyphs
};

// Glyph indices in word-building order: upright glyphs in lines by top, each line by x0; then
// the other glyphs in columns by x0, each column top to bottom.
std::vector<std::size_t> reading_order(const std::vector<Glyph> &glyphs);

// Words along the reading order; whitespace glyphs end a word and are dropped.
std::vector<Word> build_words(const std::vector<Glyph> &glyphs);

// Words clustered by top into lines, joined by spaces, lines by line feeds (UTF-8). Page text
// sorts each line's words by x0; a cell's text keeps the order in which the words were built.
std::string layout_text(const std::vector<Glyph> &glyphs, bool sort_words);

} // namespace invoice_parser::pdf
