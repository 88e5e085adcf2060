#pragma once

#include "invoice_data.h"

#include <string>
#include <string_view>

namespace invoice_parser {

// Reads the fields of an invoice out of its text (PDF page texts with tagged lines, or the
// OFD fallback text). Stateless; safe to use from several threads.
//
// Each field has its own ordered list of patterns; the first pattern whose leftmost match
// passes the field's test wins, so a tagged line read from a table cell beats the running text.
// The steps are public so that each can be checked on its own.
class InvoiceFieldExtractor {
public:
    // Never throws: a field that cannot be read is the empty text.
    InvoiceData extract(std::string_view text) const;

    // Full-width colon, parentheses, comma and ideographic full stop made ASCII; each line's
    // whitespace runs made one space and trimmed; empty lines dropped; lines joined by "\n".
    // Malformed UTF-8 bytes become U+FFFD.
    std::string _normalize_text(std::string_view text) const;

    // Each takes the normalised text and returns the value, or the empty text.
    std::string _extract_invoice_number(std::string_view text) const;
    std::string _extract_invoice_date(std::string_view text) const;
    std::string _extract_buyer_name(std::string_view text) const;
    std::string _extract_seller_name(std::string_view text) const;
    std::string _extract_total_amount(std::string_view text) const;
    std::string _extract_amount(std::string_view text) const;
    std::string _extract_tax_amount(std::string_view text) const;
    std::string _extract_issuer(std::string_view text) const;
    std::string _extract_remark(std::string_view text) const;

    // "2023年1月5日" or "2023-1-5" -> "2023-01-05"; other shapes come back as their digits
    // and dashes ("2023/01/05" -> "20230105").
    std::string _normalize_date(std::string_view date_str) const;
    // Digits (any script) and one dot -> two decimals in ASCII, correctly rounded with ties to
    // even; anything else -> "".
    std::string _clean_amount(std::string_view amount) const;
    // Removes whitespace from, and colons and spaces around, the five name-like fields.
    void _clean_data(InvoiceData &data) const;
};

} // namespace invoice_parser
