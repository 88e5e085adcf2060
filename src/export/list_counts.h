#pragma once

// The counts of a list that every place says alike (the window's status line and
// confirmation, the command line's summary, the exported 合计 row): files, distinct invoices,
// surplus copies, and the sums over the distinct invoices only.
#include "money.h"
#include "plan.h"

#include <string>
#include <vector>

namespace invoice_export {

struct ListCounts {
    int files = 0;
    int invoices = 0;             // distinct invoices (rename_engine::group_invoices)
    int surplus = 0;              // surplus copies, left out of the sums
    AmountSum amount, tax, total; // over the distinct invoices
};

// The records in list order; nullptr for a file not read (still a file of the list).
ListCounts count_list(const std::vector<const invoice_parser::InvoiceData *> &records);
// The same from groups computed already over the same records.
ListCounts count_list(const std::vector<const invoice_parser::InvoiceData *> &records,
                      const rename_engine::InvoiceGroups &groups);

// "3,099,917.13": an amount with a comma between each three digits of its whole part.
std::string grouped_amount(Cents cents);

// "共 253 个文件，158 张发票，价税合计 3,099,917.13 元；95 个重复副本": the part after the
// semicolon only when there are copies; "（2 张未识别价税合计）" after the sum when some
// invoices lack it.
std::string counts_text(const ListCounts &counts);

} // namespace invoice_export
