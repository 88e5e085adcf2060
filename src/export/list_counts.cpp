/*
 * Counts a list's files, invoices and surplus copies, sums the amounts over the distinct invoices,
 * and words the result. Both count_list overloads end in the one that takes groups, which needs
 * them in the same order as the records.
 */
#include "list_counts.h"

namespace invoice_export {

ListCounts count_list(const std::vector<const invoice_parser::InvoiceData *> &records) {
    // Stands in for unread files during grouping, so that copy_of keeps one place per record.
    static const invoice_parser::InvoiceData NOTHING_READ;
    std::vector<const invoice_parser::InvoiceData *> read;
    read.reserve(records.size());
    for (const auto *r : records)
        read.push_back(r ? r : &NOTHING_READ);
    return count_list(records, rename_engine::group_invoices(read));
}

ListCounts count_list(const std::vector<const invoice_parser::InvoiceData *> &records,
                      const rename_engine::InvoiceGroups &groups) {
    ListCounts counts;
    counts.files = static_cast<int>(records.size());
    counts.invoices = groups.invoices;
    counts.surplus = groups.surplus;
    for (std::size_t i = 0; i < records.size() && i < groups.copy_of.size(); ++i) {
        const invoice_parser::InvoiceData *r = records[i];
        // Unread files, surplus copies and records without any field stay out of the sums, though
        // they count as files.
        if (!r || groups.copy_of[i] || !rename_engine::has_any_field(*r))
            continue;
        counts.amount.add(r->amount);
        counts.tax.add(r->tax_amount);
        counts.total.add(r->total_amount);
    }
    return counts;
}

// Commas go in from the right: "3099917.13" becomes "3099,917.13", then "3,099,917.13". For
// "-742.93" start is 1, so no comma follows the minus.
std::string grouped_amount(Cents cents) {
    std::string text = format_cents(cents);
    const std::size_t start = text.front() == '-' ? 1 : 0;
    for (std::size_t at = text.find('.'); at > start + 3; at -= 3)
        text.insert(at - 3, 1, ',');
    return text;
}

std::string counts_text(const ListCounts &counts) {
    std::string text = "共 " + std::to_string(counts.files) + " 个文件，" +
                       std::to_string(counts.invoices) + " 张发票，价税合计 " +
                       grouped_amount(counts.total.total) + " 元";
    if (counts.total.missing > 0)
        text += "（" + std::to_string(counts.total.missing) + " 张未识别价税合计）";
    if (counts.surplus > 0)
        text += "；" + std::to_string(counts.surplus) + " 个重复副本";
    return text;
}

} // namespace invoice_export
