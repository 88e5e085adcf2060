/*
 * Merges a QR record into parsed invoice data. Number and date share one lambda that fills, keeps
 * or overrides the text value and collects overrides for a single diagnostic; code, total and
 * amount are filled only when empty, so a differing text value there stays, unreported.
 */
#include "pdf/qr_fallback.h"

#include "diagnostics.h"

#include <algorithm>
#include <string>

namespace invoice_parser {

namespace {

// Bytes of multi-byte UTF-8 characters are dropped too: 2024年01月05日 and 2024-01-05 both give
// 20240105.
std::string digits_of(const std::string &s) {
    std::string out;
    std::copy_if(s.begin(), s.end(), std::back_inserter(out),
                 [](char c) { return c >= '0' && c <= '9'; });
    return out;
}

} // namespace

bool qr_fallback_needed(const InvoiceData &data) {
    return data.invoice_number.empty() || data.invoice_date.empty() || data.total_amount.empty();
}

void apply_qr_payload(InvoiceData &data, const QrPayload &qr) {
    std::string differences;
    const auto settle = [&](std::string &field, const std::string &code_value, const char *label,
                            bool same) {
        // An empty code value never erases what the text gave.
        if (code_value.empty())
            return;
        if (field.empty()) {
            field = code_value;
            return;
        }
        // Equal dates keep the text's own separators.
        if (same)
            return;
        // Must precede the assignment below, while field still holds the text value.
        differences += std::string(differences.empty() ? "" : "；") + label + " 文本 " + field +
                       "，二维码 " + code_value;
        field = code_value;
    };
    settle(data.invoice_number, qr.invoice_number, "发票号码",
           data.invoice_number == qr.invoice_number);
    // A date is the same date whatever its separators.
    settle(data.invoice_date, qr.invoice_date, "开票日期",
           digits_of(data.invoice_date) == digits_of(qr.invoice_date));
    if (data.invoice_code.empty())
        data.invoice_code = qr.invoice_code;
    if (data.total_amount.empty())
        data.total_amount = qr.total_amount;
    if (data.amount.empty())
        data.amount = qr.amount;
    if (!differences.empty())
        diagnostic("[PDF] 二维码与文本不一致，以二维码为准 (" + data.original_filename +
                   "): " + differences);
}

} // namespace invoice_parser
