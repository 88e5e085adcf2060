/*
 * Exports the invoice rows as CSV or XLSX. Both writers walk the COLUMNS table and take each
 * cell's text from cell_text; CSV then quotes it, while XLSX makes real numbers and dates of the
 * texts it can parse and adds a totals row. An XLSX file is patched once more after the workbook
 * is closed, to restore the exact decimals of its amounts. write_list_file directs this on a
 * temporary file beside the target and renames it into place only when the content is complete.
 */
#include "list_export.h"

#include "file_ops.h"
#include "list_counts.h"
#include "money.h"

#include <xlsxwriter.h>
#include <zip.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>

namespace invoice_export {

namespace fs = std::filesystem;

namespace {

// NUMBER: digits that are no quantity (an invoice's number or code), kept as text with their
// leading zeros and all their 20 digits.
enum class Kind { TEXT, NUMBER, AMOUNT, DATE };

// Exactly one of the two member pointers is set in each column: row_field points into the ListRow
// itself, record_field into its record. value_of relies on this and would otherwise dereference a
// null member pointer.
struct Column {
    const char *heading;
    Kind kind;
    double width; // in characters, for the spreadsheet
    std::string ListRow::*row_field = nullptr;
    std::string invoice_parser::InvoiceData::*record_field = nullptr;
};

using invoice_parser::InvoiceData;

// The order here is the column order of both formats and of export_headings. The totals row writes
// its label into column 0 and its invoice count into column 2 by number, so moving 文件名 or 状态 means
// changing those too.
const std::array<Column, 15> COLUMNS{{
    {"文件名", Kind::TEXT, 36, nullptr, &InvoiceData::original_filename},
    {"新文件名", Kind::TEXT, 40, &ListRow::new_name, nullptr},
    {"状态", Kind::TEXT, 8, &ListRow::status, nullptr},
    {"销售方", Kind::TEXT, 30, nullptr, &InvoiceData::seller_name},
    {"购买方", Kind::TEXT, 30, nullptr, &InvoiceData::buyer_name},
    {"发票号码", Kind::NUMBER, 22, nullptr, &InvoiceData::invoice_number},
    {"开票日期", Kind::DATE, 12, nullptr, &InvoiceData::invoice_date},
    {"合计金额", Kind::AMOUNT, 14, nullptr, &InvoiceData::amount},
    {"合计税额", Kind::AMOUNT, 14, nullptr, &InvoiceData::tax_amount},
    {"价税合计", Kind::AMOUNT, 14, nullptr, &InvoiceData::total_amount},
    {"备注", Kind::TEXT, 30, nullptr, &InvoiceData::remark},
    {"开票人", Kind::TEXT, 10, nullptr, &InvoiceData::issuer},
    {"文件路径", Kind::TEXT, 60, &ListRow::path, nullptr},
    {"说明", Kind::TEXT, 40, &ListRow::reason, nullptr},
    {"发票代码", Kind::NUMBER, 14, nullptr, &InvoiceData::invoice_code},
}};

// Returns a reference into the row, valid only as long as the row is.
const std::string &value_of(const ListRow &row, const Column &column) {
    return column.row_field ? row.*column.row_field : row.record.*column.record_field;
}

std::string cell_text(const ListRow &row, const Column &column) {
    // The file name is the record's, or the path's last part when nothing was read.
    if (column.record_field == &InvoiceData::original_filename &&
        row.record.original_filename.empty())
        return invoice_parser::last_component(row.path);
    // The buyer as printed (丁俊卿, not the naming rule's 丁俊卿公司).
    if (column.record_field == &InvoiceData::buyer_name)
        return invoice_parser::printed_buyer(row.record);
    // Values that disagree are marked 核对 with the reason, as the window's tooltip gives it.
    // A status that lists every word of the row (核对 among others) has the reasons in 说明.
    if (column.row_field == &ListRow::status && !row.record.checks.empty() &&
        (row.status == "核对" || row.status.find("核对") == std::string::npos)) {
        // With the failed checks a and b, the status "核对" becomes "核对：a；b" and "待处理" becomes
        // "待处理；核对：a；b". A longer status that already contains 核对 does not come here and is shown
        // as it stands.
        std::string text = row.status == "核对" ? std::string() : row.status + "；";
        for (std::size_t i = 0; i < row.record.checks.size(); ++i)
            text += (i == 0 ? "核对：" : "；") + row.record.checks[i];
        return text;
    }
    return value_of(row, column);
}

// A date of the form 2024-01-05 that exists in the calendar.
std::optional<lxw_datetime> date_of(const std::string &text) {
    // Length and hyphens are checked first, so the fixed positions read below exist. A text that
    // fails any test here is not lost: write_xlsx then writes it as plain text.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return std::nullopt;
    int parts[3] = {0, 0, 0};
    const std::size_t starts[3] = {0, 5, 8}, lengths[3] = {4, 2, 2};
    for (int p = 0; p < 3; ++p)
        for (std::size_t i = starts[p]; i < starts[p] + lengths[p]; ++i) {
            if (text[i] < '0' || text[i] > '9')
                return std::nullopt;
            parts[p] = parts[p] * 10 + (text[i] - '0');
        }
    const int year = parts[0], month = parts[1], day = parts[2];
    // February has 29 days in this table and the leap test below takes the day back: 2024-02-29
    // and 2000-02-29 pass, 2023-02-29 and 1900-02-29 do not. Years before 1900 are refused because
    // Excel's calendar starts there.
    static constexpr int DAYS[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1900 || month < 1 || month > 12 || day < 1 || day > DAYS[month - 1])
        return std::nullopt;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month == 2 && day == 29 && !leap)
        return std::nullopt;
    return lxw_datetime{year, month, day, 0, 0, 0.0};
}

// "-742.93", "-5": a minus, digits and at most one point with digits after it.
bool plain_number(std::string_view text) {
    // Only negative numbers matter here, as a positive one does not start with a character that
    // put_csv_field takes for a formula.
    if (text.empty() || text.front() != '-')
        return false;
    text.remove_prefix(1);
    const auto point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    // Without a point a "0" stands in for the fraction, so "-5" passes; "-5." has an empty
    // fraction and fails, as does "-1+2".
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view("0") : text.substr(point + 1);
    const auto digits = [](std::string_view part) {
        return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
    };
    return digits(whole) && digits(fraction);
}

// Excel refuses a cell of more than 32,767 characters (UTF-16 units): the text is cut at the
// last whole character within that.
constexpr std::size_t XLSX_CELL_LIMIT = 32767;

// Returns true when something was cut. The length is counted in UTF-16 units while walking the
// UTF-8 bytes, and the cut falls at the start of the character that would cross the limit. For
// 32,766 letters followed by an emoji the count goes from 32,766 to 32,768, so the emoji is
// dropped whole and 32,766 letters remain.
bool cut_to_cell_limit(std::string &text) {
    if (text.size() <= XLSX_CELL_LIMIT)
        return false; // every character takes at least one byte
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // A stray byte counts as a character of its own.
        const std::size_t length = lead < 0xC0 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        units += length == 4 ? 2 : 1; // beyond the Basic Multilingual Plane: a surrogate pair
        if (units > XLSX_CELL_LIMIT) {
            text.resize(i);
            return true;
        }
        i += length;
    }
    return false;
}

bool all_digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

void put_csv_field(std::ostream &out, const std::string &text, Kind kind = Kind::TEXT) {
    // Excel reads a bare 24957000000018626539 as a number of 15 digits and 00012345 as 12345:
    // a formula that gives the text keeps every digit. No other cell starts with "=".
    if (kind == Kind::NUMBER && all_digits(text)) {
        // For 00012345 the file holds "=""00012345""", which a CSV reader unquotes to ="00012345".
        // A NUMBER with other characters in it goes on below as ordinary text.
        out << "\"=\"\"" << text << "\"\"\"";
        return;
    }
    // A negative amount starts with a minus too, but a plain number is never a formula.
    const bool formula_like =
        !text.empty() &&
        std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos &&
        !plain_number(text);
    // A leading apostrophe makes the spreadsheet take the value as text: "=1+1" is written as
    // "'=1+1", while "-742.93" stays a number.
    const std::string value = formula_like ? "'" + text : text;
    // Only a comma, a quote or a line break makes quotes necessary; inside them each quote is
    // doubled.
    if (value.find_first_of(",\"\r\n") == std::string::npos) {
        out << value;
        return;
    }
    out << '"';
    for (const char c : value) {
        if (c == '"')
            out << '"';
        out << c;
    }
    out << '"';
}

[[noreturn]] void fail(const std::string &what) {
    throw std::runtime_error(what);
}

// libxlsxwriter reports errors as return codes; this turns them into the exception that ends the
// export.
void check(lxw_error error) {
    if (error != LXW_NO_ERROR)
        fail(std::string("写入表格失败: ") + lxw_strerror(error));
}

// The decimal text of an amount as a spreadsheet writes its value: "742.93", "0.1", "-5".
std::string number_text(Cents cents) {
    std::string text = format_cents(cents);
    // The point stops this loop, so 10.00 becomes "10." and then "10", not "1".
    while (text.back() == '0')
        text.pop_back();
    if (text.back() == '.')
        text.pop_back();
    return text;
}

// The spreadsheet library writes numbers with 16 significant digits, so that 742.93, whose
// nearest binary fraction lies just below, reads 742.9299999999999 in the file. The amount
// cells whose text differs (by cell reference) get the invoice's own decimal text back, which
// reads as the same number.
void put_exact_amounts(const fs::path &file, const std::map<std::string, std::string> &by_ref) {
    if (by_ref.empty())
        return;
    int error = 0;
    zip_t *archive = zip_open(invoice_parser::from_fs_path(file).c_str(), 0, &error);
    if (!archive)
        fail("写入表格失败: 无法重新打开表格文件");
    // Discarding drops the pending changes, and fail throws, so nothing after a call to give_up
    // runs.
    const auto give_up = [archive](const char *why) {
        zip_discard(archive);
        fail(std::string("写入表格失败: ") + why);
    };
    // The workbook has a single worksheet, which libxlsxwriter stores under this name.
    const char *entry = "xl/worksheets/sheet1.xml";
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat(archive, entry, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
        give_up("表格内容缺失");
    std::string xml(static_cast<std::size_t>(st.size), '\0');
    zip_file_t *in = zip_fopen(archive, entry, 0);
    if (!in)
        give_up("表格内容无法读取");
    const zip_int64_t got = zip_fread(in, xml.data(), st.size);
    zip_fclose(in);
    if (got < 0 || static_cast<zip_uint64_t>(got) != st.size)
        give_up("表格内容无法读取");

    // Holds the new XML; at marks how much of the old one has been copied or dropped so far.
    std::string out;
    out.reserve(xml.size());
    std::size_t at = 0;
    for (std::size_t cell = xml.find("<c r=\""); cell != std::string::npos;
         cell = xml.find("<c r=\"", cell + 1)) {
        const std::size_t ref_start = cell + 6;
        const std::size_t ref_end = xml.find('"', ref_start);
        if (ref_end == std::string::npos)
            break;
        const auto exact = by_ref.find(xml.substr(ref_start, ref_end - ref_start));
        if (exact == by_ref.end())
            continue;
        // The listed cells were all written as numbers, so the next value element belongs to this
        // cell.
        const std::size_t value = xml.find("<v>", ref_end);
        const std::size_t value_end = xml.find("</v>", value);
        if (value == std::string::npos || value_end == std::string::npos)
            break;
        // Copies everything up to and including the opening value tag, then the exact text. Moving
        // at to the closing tag drops the old digits: in cell H2, 742.9299999999999 becomes 742.93
        // and the cell's style stays as it was.
        out.append(xml, at, value + 3 - at);
        out += exact->second;
        at = value_end;
    }
    out.append(xml, at, std::string::npos);

    // The buffer is the archive's to free once written.
    void *buffer = std::malloc(out.size());
    if (!buffer)
        give_up("内存不足");
    std::memcpy(buffer, out.data(), out.size());
    // The last argument hands the buffer to the source. Until the source exists, a failure must
    // free the buffer by hand; afterwards zip_source_free releases both, and once zip_file_replace
    // succeeds they belong to the archive.
    zip_source_t *source = zip_source_buffer(archive, buffer, out.size(), 1);
    if (!source) {
        std::free(buffer);
        give_up("表格内容无法写入");
    }
    if (zip_file_replace(archive, static_cast<zip_uint64_t>(zip_name_locate(archive, entry, 0)),
                         source, 0) != 0) {
        zip_source_free(source);
        give_up("表格内容无法写入");
    }
    // The new archive is written only here. When zip_close fails the handle stays open, so give_up
    // may still discard it.
    if (zip_close(archive) != 0)
        give_up("表格内容无法写入");
}

// Returns how many cells were cut to the cell limit.
int write_xlsx(const fs::path &file, const std::vector<ListRow> &rows) {
    int cut = 0;
    // Cell references such as "H2" with the decimal text to put back, gathered while the cells are
    // written and used once the workbook is closed.
    std::map<std::string, std::string> exact_amounts;
    // libxlsxwriter opens the file by its UTF-8 name on every platform.
    lxw_workbook *workbook = workbook_new(invoice_parser::from_fs_path(file).c_str());
    if (!workbook)
        fail("无法创建表格文件");
    // The workbook is a C handle without a destructor, so an exception from check has to pass
    // through the catch below to release it.
    try {
        lxw_worksheet *sheet = workbook_add_worksheet(workbook, "发票清单");
        if (!sheet)
            fail("无法创建表格文件");
        lxw_format *heading = workbook_add_format(workbook);
        format_set_bold(heading);
        lxw_format *amount = workbook_add_format(workbook);
        format_set_num_format(amount, "0.00");
        lxw_format *date = workbook_add_format(workbook);
        format_set_num_format(date, "yyyy-mm-dd");
        lxw_format *text = workbook_add_format(workbook);
        format_set_num_format(text, "@");

        for (std::size_t c = 0; c < COLUMNS.size(); ++c) {
            const auto col = static_cast<lxw_col_t>(c);
            check(worksheet_set_column(sheet, col, col, COLUMNS[c].width, nullptr));
            check(worksheet_write_string(sheet, 0, col, COLUMNS[c].heading, heading));
        }
        for (std::size_t r = 0; r < rows.size(); ++r) {
            // Row 0 holds the headings, so the first record goes to row 1, which the spreadsheet
            // shows as row 2.
            const auto row = static_cast<lxw_row_t>(r + 1);
            for (std::size_t c = 0; c < COLUMNS.size(); ++c) {
                const auto col = static_cast<lxw_col_t>(c);
                std::string value = cell_text(rows[r], COLUMNS[c]);
                if (value.empty())
                    continue;
                if (COLUMNS[c].kind == Kind::AMOUNT) {
                    // An amount that cannot be parsed falls through to the text cell below, so the
                    // reader still sees what was recognised.
                    if (const auto cents = cents_of(value)) {
                        const double number = static_cast<double>(*cents) / 100.0;
                        check(worksheet_write_number(sheet, row, col, number, amount));
                        char written[64];
                        // The same 16 digits the library writes, to find the amounts that will not
                        // read back as their own text. An amount such as 0.5 matches and needs no
                        // patch.
                        std::snprintf(written, sizeof written, "%.16G", number);
                        if (std::string text = number_text(*cents); text != written) {
                            char ref[32];
                            lxw_rowcol_to_cell(ref, row, col);
                            exact_amounts.emplace(ref, std::move(text));
                        }
                        continue;
                    }
                } else if (COLUMNS[c].kind == Kind::DATE) {
                    if (auto day = date_of(value)) {
                        check(worksheet_write_datetime(sheet, row, col, &*day, date));
                        continue;
                    }
                }
                // Reached by text cells only, so cut counts neither numbers nor dates.
                if (cut_to_cell_limit(value))
                    ++cut;
                check(worksheet_write_string(sheet, row, col, value.c_str(), text));
            }
        }
        // 合计 after the invoices: over the distinct invoices, the surplus copies said apart.
        if (!rows.empty()) {
            std::vector<const InvoiceData *> records;
            // The pointers lead into rows, which outlives their use here.
            for (const ListRow &r : rows)
                records.push_back(&r.record);
            const ListCounts counts = count_list(records);
            // One row below the last record: with 3 records this is index 4, row 5 in the
            // spreadsheet.
            const auto row = static_cast<lxw_row_t>(rows.size() + 1);
            check(worksheet_write_string(sheet, row, 0, "合计", heading));
            std::string said = std::to_string(counts.invoices) + " 张发票";
            if (counts.surplus > 0)
                said += "（另有 " + std::to_string(counts.surplus) + " 个重复副本，未计入）";
            check(worksheet_write_string(sheet, row, 2, said.c_str(), text));
            for (std::size_t c = 0; c < COLUMNS.size(); ++c) {
                // The sums find their columns by record field, so they follow when the amount
                // columns are moved.
                const AmountSum *sum =
                    COLUMNS[c].record_field == &InvoiceData::amount         ? &counts.amount
                    : COLUMNS[c].record_field == &InvoiceData::tax_amount   ? &counts.tax
                    : COLUMNS[c].record_field == &InvoiceData::total_amount ? &counts.total
                                                                            : nullptr;
                if (!sum)
                    continue;
                const auto col = static_cast<lxw_col_t>(c);
                const double number = static_cast<double>(sum->total) / 100.0;
                check(worksheet_write_number(sheet, row, col, number, amount));
                char written[64];
                std::snprintf(written, sizeof written, "%.16G", number);
                // A sum can miss its decimals in the same way as a single amount and goes into the
                // same patch list.
                if (std::string exact = number_text(sum->total); exact != written) {
                    char ref[32];
                    lxw_rowcol_to_cell(ref, row, col);
                    exact_amounts.emplace(ref, std::move(exact));
                }
            }
        }
        worksheet_freeze_panes(sheet, 1, 0);
        // The range ends at the last record and leaves the totals row out, so filtering or sorting
        // does not touch it.
        check(worksheet_autofilter(sheet, 0, 0, static_cast<lxw_row_t>(rows.size()),
                                   static_cast<lxw_col_t>(COLUMNS.size() - 1)));
    } catch (...) {
        workbook_close(workbook); // frees it; the partial file is removed by the caller
        throw;
    }
    // Kept outside the try: workbook_close frees the workbook even when it fails, and the catch
    // would then close it a second time. The file is complete on disk only after this call, which
    // the patch below depends on.
    check(workbook_close(workbook));
    put_exact_amounts(file, exact_amounts);
    return cut;
}

void write_csv_file(const fs::path &file, const std::vector<ListRow> &rows) {
    // Binary mode keeps the line ends exactly as write_csv gives them on every platform.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out)
        fail("无法写入文件");
    write_csv(out, rows);
    // Flushed before the test, so that an error on data still in the buffer, such as a full disk,
    // is noticed.
    out.flush();
    if (!out)
        fail("写入文件失败");
}

// A new, empty file of ours beside the target, created exclusively.
fs::path create_temporary_beside(const fs::path &target) {
    std::random_device seed;
    std::mt19937 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = target;
        candidate += ".part" + std::to_string(random() % 1000000);
#ifdef _WIN32
        // The x makes the open fail when the name exists, so no other file is ever emptied.
        std::FILE *f = _wfopen(candidate.c_str(), L"wbx");
#else
        std::FILE *f = std::fopen(candidate.c_str(), "wbx");
#endif
        if (f) {
            std::fclose(f);
            return candidate;
        }
        // Saved at once, because the exists call below may change errno.
        const int error = errno;
        std::error_code ec;
        // If the candidate exists the name was merely taken, and the loop tries another number.
        // Otherwise a new name would not help, and the reason is reported right away.
        if (!fs::exists(candidate, ec)) {
            // Not a name clash: the folder refuses new files. Which folder, and why.
            std::string why;
            if (error == ENOENT || error == ENOTDIR)
                why = "文件夹不存在";
            else if (error == EACCES || error == EPERM || error == EROFS)
                why = "没有写入权限";
            else if (error == ENOSPC)
                why = "磁盘已满";
            else
                why = std::error_code(error, std::generic_category()).message();
            std::string text = "无法在“";
            text += invoice_parser::from_fs_path(target.parent_path());
            text += "”中创建文件（";
            text += why;
            text += "）";
            fail(text);
        }
    }
    fail("无法在目标文件夹中创建文件");
}

} // namespace

// The case of the extension does not matter: "List.XLSX" gives XLSX. Another extension, or none,
// gives nullopt.
std::optional<ExportFormat> format_of(std::string_view file_name) {
    const std::string ext = invoice_parser::ascii_lower(invoice_parser::extension_of(file_name));
    if (ext == ".csv")
        return ExportFormat::CSV;
    if (ext == ".xlsx")
        return ExportFormat::XLSX;
    return std::nullopt;
}

const std::vector<std::string> &export_headings() {
    // Built once on the first call; later calls return the same vector.
    static const std::vector<std::string> headings = [] {
        std::vector<std::string> out;
        for (const Column &column : COLUMNS)
            out.emplace_back(column.heading);
        return out;
    }();
    return headings;
}

void write_csv(std::ostream &out, const std::vector<ListRow> &rows) {
    // The byte order mark tells Excel that the text is UTF-8; without it Chinese text may be read
    // in the system's code page.
    out << "\xEF\xBB\xBF";
    for (std::size_t c = 0; c < COLUMNS.size(); ++c) {
        if (c)
            out << ',';
        put_csv_field(out, COLUMNS[c].heading);
    }
    out << "\r\n";
    for (const ListRow &row : rows) {
        for (std::size_t c = 0; c < COLUMNS.size(); ++c) {
            if (c)
                out << ',';
            // The kind changes the output only for NUMBER columns; amounts and dates are written
            // as their text. Unlike the spreadsheet, the CSV has no totals row.
            put_csv_field(out, cell_text(row, COLUMNS[c]), COLUMNS[c].kind);
        }
        out << "\r\n";
    }
}

ExportReport write_list_file(const fs::path &target, ExportFormat format,
                             const std::vector<ListRow> &rows, bool replace) {
    ExportReport report;
    std::error_code ec;
    // Refuses before any work is done. symlink_status looks at the link itself, so a link that
    // leads nowhere counts as an existing file too.
    if (!replace && fs::exists(fs::symlink_status(target, ec)))
        fail("文件已存在: " + invoice_parser::from_fs_path(target));
    const fs::path temporary = create_temporary_beside(target);
    try {
        if (format == ExportFormat::XLSX)
            report.cut_cells = write_xlsx(temporary, rows);
        else
            write_csv_file(temporary, rows);
        // fs::rename puts the new file in the place of an old one. Without replace, the target may
        // have appeared since the test above, so the move goes through rename_no_replace.
        if (replace)
            fs::rename(temporary, target);
        else
            rename_engine::rename_no_replace(temporary, target);
    } catch (const fs::filesystem_error &e) {
        // Removed here as well, because an exception thrown by fail inside this handler does not
        // reach the catch below.
        fs::remove(temporary, ec);
        fail(std::string("写入文件失败: ") + e.code().message());
    } catch (...) {
        fs::remove(temporary, ec);
        throw;
    }
    return report;
}

} // namespace invoice_export
