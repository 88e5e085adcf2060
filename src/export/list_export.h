#pragma once

#include "invoice_data.h"

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace invoice_export {

// One listed file as exported: its path, proposed (or final) name, status text as shown, and
// every field read from the invoice; last, why the status is what it is.
struct ListRow {
    std::string path;
    std::string new_name;
    std::string status;
    invoice_parser::InvoiceData record;
    std::string reason;
};

enum class ExportFormat { CSV, XLSX };

// The format a file name asks for by its extension (any letter case); nothing for others.
std::optional<ExportFormat> format_of(std::string_view file_name);

// The heading of each column, in order.
const std::vector<std::string> &export_headings();

// CSV as spreadsheet programs read it: UTF-8 with a byte-order mark, CRLF line ends, fields
// quoted where needed. A text that a spreadsheet would take for a formula gets a leading
// apostrophe, so that values read from an invoice never run as formulas; a negative number
// ("-742.93") is left as it is.
void write_csv(std::ostream &out, const std::vector<ListRow> &rows);

struct ExportReport {
    // Cells longer than a workbook cell holds (32,767 characters), written cut to that length.
    int cut_cells = 0;
};

// Writes the rows to `target` in the given format. The file is written under a temporary
// name beside the target and moved into place only when complete, so a failure leaves no
// half-written file. An existing target is replaced only when `replace` is set; otherwise
// the call fails. Throws std::runtime_error (message in Chinese, for the user) on failure.
ExportReport write_list_file(const std::filesystem::path &target, ExportFormat format,
                             const std::vector<ListRow> &rows, bool replace);

} // namespace invoice_export
