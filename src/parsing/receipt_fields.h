#pragma once

#include "field_extractor.h"
#include "invoice_data.h"

#include <string_view>

namespace invoice_parser {

// Non-tax receipts (财政电子票据: 医疗门诊收费票据（电子）, 车辆通行费票据（电子）, ...),
// reimbursed like invoices: their 票据代码 and 票据号码, 开票日期, 金额合计 (the total; a receipt
// has no tax), 交款人 (the buyer), 收款单位 or 开票单位 where printed as text (only in the seal on
// some: then empty), and the 校验码. `text` is the extractor's normalised text (ASCII colons and
// parentheses). False, and `data` untouched, when the text is no such receipt.
bool read_fiscal_receipt(std::string_view text, InvoiceData &data, FieldSources *sources);

} // namespace invoice_parser
