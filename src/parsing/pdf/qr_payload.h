#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace invoice_parser {

// The record an invoice's QR code carries: comma-separated version, type, 发票代码, 发票号码,
// amount, date, 校验码 and a check value. Fields use the invoice record's forms: the date as
// YYYY-MM-DD, the amount with two decimals.
struct QrPayload {
    std::string version;
    std::string type;
    std::string invoice_code; // empty on digital invoices
    std::string invoice_number;
    // The amount lands in one of the two, after the type: digital invoices and railway
    // e-tickets carry the total with tax, the older types the amount without tax.
    std::string total_amount;
    std::string amount;
    std::string invoice_date;
    std::string check_code;
    std::string check_value;
    std::string raw; // the decoded text as read, surrounding whitespace removed

    bool operator==(const QrPayload &) const = default;
};

// True for the types whose amount is the total with tax (31, 32 and 51).
bool qr_amount_is_total(std::string_view type);

// The record in a QR code's decoded text, or nullopt when the text is no such record (a URL, a
// damaged read, anything else). Pure: no state, no allocation beyond the result.
std::optional<QrPayload> parse_qr_payload(std::string_view text);

} // namespace invoice_parser
