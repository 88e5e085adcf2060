#pragma once

#include "invoice_data.h"

#include <string>
#include <string_view>
#include <vector>

namespace invoice_parser {

// The type an invoice's text names (数电专票, 数电普票, 增值税专用发票, 增值税普通发票,
// 铁路电子客票, 通行费), told apart by `number` (20 digits: digital); empty when none.
std::string invoice_type_of(std::string_view text, const std::string &number);

// Reads the fields of an invoice out of its text (PDF page texts with tagged lines, or the
// OFD fallback text). Stateless; safe to use from several threads.
//
// Each field has its own ordered list of patterns; the first pattern whose leftmost match
// passes the field's test wins, so a tagged line read from a table cell beats the running text.
// The steps are public so that each can be checked on its own.
// Where a field's value came from (a table cell's tagged line, a pattern of the running text,
// a sum), or which check it passed, for `fields --explain`.
struct FieldSource {
    std::string field;
    std::string source;
};
using FieldSources = std::vector<FieldSource>;

class InvoiceFieldExtractor {
public:
    // Never throws: a field that cannot be read is the empty text. Amounts that disagree
    // (amount + tax against the total) are re-read from the other values the text prints;
    // what still disagrees is kept and named in `checks`.
    InvoiceData extract(std::string_view text) const;
    // The same, telling where each field came from.
    InvoiceData extract(std::string_view text, FieldSources *sources) const;

    // Full-width colon, parentheses, comma and ideographic full stop made ASCII; each line's
    // whitespace runs made one space and trimmed; empty lines dropped; lines joined by "\n".
    // Malformed UTF-8 bytes become U+FFFD.
    std::string _normalize_text(std::string_view text) const;

    // Each takes the normalised text and returns the value, or the empty text.
    std::string _extract_invoice_number(std::string_view text, std::string *source = nullptr) const;
    // 发票代码 (10 or 12 digits) of the older types; empty on digital invoices.
    std::string _extract_invoice_code(std::string_view text) const;
    std::string _extract_invoice_date(std::string_view text, std::string *source = nullptr) const;
    // `printed`, when given, receives the name as printed (深圳市某某科技有限公司, 丁俊卿).
    std::string _extract_buyer_name(std::string_view text, std::string *source = nullptr,
                                    std::string *printed = nullptr) const;
    std::string _extract_seller_name(std::string_view text, std::string *source = nullptr) const;
    std::string _extract_total_amount(std::string_view text, std::string *source = nullptr) const;
    std::string _extract_amount(std::string_view text, std::string *source = nullptr) const;
    std::string _extract_tax_amount(std::string_view text, std::string *source = nullptr) const;
    std::string _extract_issuer(std::string_view text, std::string *source = nullptr) const;
    std::string _extract_remark(std::string_view text, std::string *source = nullptr) const;

    // "2023年1月5日" or "2023-1-5" -> "2023-01-05"; other shapes come back as their digits
    // and dashes ("2023/01/05" -> "20230105").
    std::string _normalize_date(std::string_view date_str) const;
    // Digits (any script) and one dot -> two decimals in ASCII, correctly rounded with ties to
    // even; a minus before the first digit keeps its sign (a red-letter invoice's amounts);
    // anything else -> "".
    std::string _clean_amount(std::string_view amount) const;
    // Removes whitespace from, and colons and spaces around, the five name-like fields.
    void _clean_data(InvoiceData &data) const;
};

} // namespace invoice_parser
