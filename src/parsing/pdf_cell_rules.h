#pragma once

#include "pdf/pdf_document.h"

#include <string>
#include <vector>

// Fields read from the box an invoice prints them in, rather than from the first pattern that
// matches anywhere on the page: the party blocks' 名称, the 合计 row's amount and tax, the
// columns of line amounts and taxes, and the 备注 box. Pure functions of a table row.
namespace invoice_parser {

// Labels of the tagged lines these rules write (without the brackets' contents' meaning
// overlapping the older labels, so the older patterns never match them).
inline constexpr const char *CELL_BUYER = "【购方名称】";
inline constexpr const char *CELL_SELLER = "【销方名称】";
// The printed 合计 amount and tax; the tax may be "***", printed where no tax applies.
inline constexpr const char *CELL_AMOUNT = "【合计金额】";
inline constexpr const char *CELL_TAX = "【合计税额】";
// Sums of the amount and tax columns' lines, where the column prints no ¥ total.
inline constexpr const char *COLUMN_AMOUNT = "【金额列合计】";
inline constexpr const char *COLUMN_TAX = "【税额列合计】";
// The 备注 box's text, possibly empty: an empty box is an empty remark, not a reason to look
// further.
inline constexpr const char *CELL_REMARK = "【备注】";

// The parties' names read from a page's text lines, for a page whose tables give none (a frame
// drawn as a picture): the name after each 名称 label, its block told by the party word before
// it on its line, or else by order, the buyer's first.
inline constexpr const char *LINE_BUYER = "【购方名称行】";
inline constexpr const char *LINE_SELLER = "【销方名称行】";

// The tagged lines one row yields by these rules, each without its leading line feed. `above`
// is the row above it in its table, whose party headings may name the row's boxes.
std::vector<std::string> cell_field_lines(const TableRow &row, const TableRow *above = nullptr);

// The LINE_BUYER and LINE_SELLER lines of a page's text, each without its leading line feed,
// for the parties asked for.
std::vector<std::string> text_party_lines(std::string_view page_text, bool buyer, bool seller);

// The signed amount a printed money text writes, in the extractor's two-decimal form
// ("¥-742.93", "-¥742.93" and "￥ 1,060" alike); empty when it is no amount.
std::string money_value(std::string_view text);

} // namespace invoice_parser
