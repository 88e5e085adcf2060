#pragma once

// The history's rows as the list export writes them, for the command line and the window.
#include "filing_register.h"
#include "list_export.h"

#include <vector>

namespace invoice_register {

// One row per filing: 文件名 and 新文件名 the file written, 状态 已复制 or 已重命名, 说明 when and
// where (filed_text), and the invoice's values.
std::vector<invoice_export::ListRow> history_list_rows(const std::vector<FiledInvoice> &rows);

} // namespace invoice_register
