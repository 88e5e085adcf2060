#pragma once

#include "pdf/pdf_document.h"

#include <string>
#include <string_view>
#include <vector>

// The rules that turn the rows and cells of a page's ruled tables into tagged lines
// (【label】value) appended to the page's text. Pure functions of a PageExtract, so they are
// tested without any PDF.
namespace invoice_parser {

// The row's cells concatenated in order, line feeds inside cells removed; absent cells add nothing.
std::string row_text(const TableRow &row);
// `row_text` without ASCII spaces (other whitespace stays).
std::string merged_row(std::string_view row_text);

// The tagged lines one row yields, each without its leading line feed, in the binding order:
// party lines, the total line, then each cell's date, taxpayer-number, issuer and goods lines.
std::vector<std::string> row_lines(const TableRow &row);

// The page's own text followed by a line feed and a tagged line for every line its tables yield:
// each row's `row_lines`, then its `cell_field_lines`.
std::string page_block(const PageExtract &page);

} // namespace invoice_parser
