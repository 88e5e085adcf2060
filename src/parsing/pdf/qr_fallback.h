#pragma once

#include "invoice_data.h"
#include "pdf/qr_payload.h"

namespace invoice_parser {

// Whether the text rules left empty a field that the invoice's QR code gives: 发票号码, 开票日期
// or the total.
bool qr_fallback_needed(const InvoiceData &data);

// Takes the code's record into the parsed one: fills the number, the date, the total (types whose
// amount is the total) and the amount (older types) where the text left them empty, and lets the
// code's number and date replace differing text values, which one diagnostic line reports. The
// code is the issuer's machine-written record; the text rules can pick a wrong run of digits.
void apply_qr_payload(InvoiceData &data, const QrPayload &qr);

} // namespace invoice_parser
