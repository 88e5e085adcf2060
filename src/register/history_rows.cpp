/*
 * Flattens looked-up invoices into export rows in the order given, taking the front filing of each
 * and passing over an invoice without one.
 */
#include "history_rows.h"

namespace invoice_register {

std::vector<invoice_export::ListRow> history_list_rows(const std::vector<FiledInvoice> &rows) {
    std::vector<invoice_export::ListRow> list;
    list.reserve(rows.size());
    for (const FiledInvoice &r : rows) {
        if (r.filings.empty())
            continue;
        const Filing &f = r.filings.front();
        invoice_export::ListRow row;
        row.path = f.path;
        row.new_name = invoice_parser::last_component(f.path);
        row.status = f.op == "copy" ? "已复制" : "已重命名";
        row.record = r.values;
        // The register keeps this field empty, so the name of the file written is put in.
        row.record.original_filename = row.new_name;
        row.reason = filed_text(f);
        list.push_back(std::move(row));
    }
    return list;
}

} // namespace invoice_register
