// The list export (CSV and .xlsx, read back) and the exact sums of amounts.
#include "export_reader.h"
#include "list_counts.h"
#include "list_export.h"
#include "money.h"
#include "temp_tree.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <sstream>

// Checks how amounts are read, summed and formatted in whole cents, how a list of invoices is
// counted, and how that list is written as CSV and as a workbook. Most export tests start from the
// same two sample rows, change a field or two, write them out and read the result back, so the
// assertions are about cells rather than raw bytes. Cells are found by column position: index 9 in
// a CSV row and letter J in a sheet are both the total. The last test starts the command-line
// program as a child process and reads the files it wrote.
extern char **environ;

namespace {

namespace fs = std::filesystem;
using invoice_export::cents_of;
using invoice_export::ExportFormat;
using invoice_export::ListRow;
using test_support::read_file;
using test_support::TempTree;

// An accepted text is an optional minus, at least one ASCII digit, and optionally a point with one
// or two digits. A single decimal is tenths, so "0.2" is 20 cents, not 2. Grouping commas, a plus
// sign, full-width digits and trailing letters are refused rather than skipped.
TEST(Money, CentsOfAmountTexts) {
    const struct {
        const char *text;
        // No value means the text was refused, which keeps an unreadable amount apart from a real
        // zero. The twenty nines in the last case are well formed but exceed a 64-bit count of
        // cents, so they are refused as well.
        std::optional<std::int64_t> cents;
    } cases[] = {
        {"0.10", 10},
        {"0.2", 20},
        {"17", 1700},
        {"2447.55", 244755},
        {"007.05", 705},
        {"", std::nullopt},
        {".5", std::nullopt},
        {"5.", std::nullopt},
        {"1.234", std::nullopt},
        {"-1.00", -100},
        {"-742.93", -74293},
        {"-0.5", -50},
        {"-", std::nullopt},
        {"--1", std::nullopt},
        {"-.5", std::nullopt},
        {"1-", std::nullopt},
        {"+1", std::nullopt},
        {"1,000.00", std::nullopt},
        {"１.00", std::nullopt},
        {"1.0a", std::nullopt},
        {"99999999999999999999.00", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(cents_of(c.text), c.cents) << c.text;
}

// Two decimals and at least one digit before the point are written, so 5 cents gives "0.05". The
// sign belongs to the whole amount: -705 is split as 7 and 05 with one minus in front.
TEST(Money, FormatsCents) {
    EXPECT_EQ(invoice_export::format_cents(30), "0.30");
    EXPECT_EQ(invoice_export::format_cents(5), "0.05");
    EXPECT_EQ(invoice_export::format_cents(244755), "2447.55");
    EXPECT_EQ(invoice_export::format_cents(-705), "-7.05");
    EXPECT_EQ(invoice_export::format_cents(0), "0.00");
}

TEST(Money, SumIsExactWhereDoublesAreNot) {
    // 0.1 + 0.2 is 0.30000000000000004 in doubles; ten times 0.10 is 0.9999999999999999.
    invoice_export::AmountSum sum;
    sum.add("0.10");
    sum.add("0.20");
    EXPECT_EQ(sum.total, 30);
    EXPECT_EQ(invoice_export::format_cents(sum.total), "0.30");
    invoice_export::AmountSum tenths;
    for (int i = 0; i < 10; ++i)
        tenths.add("0.10");
    EXPECT_EQ(invoice_export::format_cents(tenths.total), "1.00");
    // An empty or unreadable text leaves the total alone and raises the missing count, so a caller
    // can tell that a sum is incomplete.
    tenths.add("");
    tenths.add("abc");
    EXPECT_EQ(tenths.counted, 10);
    EXPECT_EQ(tenths.missing, 2);
}

TEST(Money, RedLetterInvoicesSubtract) {
    invoice_export::AmountSum sum;
    for (const char *amount : {"742.93", "-742.93", "100.00", "-0.01"})
        sum.add(amount);
    // 742.93 and -742.93 cancel, and 100.00 less 0.01 is 99.99, held as 9999 cents. Negative
    // amounts are counted like the others.
    EXPECT_EQ(sum.total, 9999);
    EXPECT_EQ(sum.counted, 4);
    EXPECT_EQ(sum.missing, 0);
    invoice_export::AmountSum low;
    // One amount is about -10^17 cents and the lowest 64-bit value about -9.22 * 10^18, so 92
    // additions fit and the 93rd would not. The limit must be tested before adding, because signed
    // overflow is undefined in C++.
    for (int i = 0; i < 200; ++i)
        low.add("-999999999999999.99");
    EXPECT_LT(low.total, 0);
    EXPECT_GT(low.missing, 0) << "a sum that would pass the lowest value refuses too";
}

TEST(Money, SumRefusesToOverflow) {
    invoice_export::AmountSum sum;
    // The mirror image at the upper limit: 92 of these amounts fit. A total that had wrapped round
    // could turn negative, which the first check below would catch.
    for (int i = 0; i < 200; ++i)
        sum.add("999999999999999.99");
    EXPECT_GT(sum.total, 0);
    // An amount lands in exactly one of the two counters, also when it is refused because of the
    // limit and not because of its text.
    EXPECT_EQ(sum.counted + sum.missing, 200);
    EXPECT_GT(sum.missing, 0);
}

// The one line of counts that the status line, the confirmation and the command line share.
TEST(ListCounts, FilesInvoicesCopiesAndTheSumOfDistinctInvoices) {
    // The argument is in cents: 309991713 is split into 3099917 and 13 before the commas go in.
    // 999.13 needs no comma, and the minus of -1,000.00 is not counted as a digit of the group.
    EXPECT_EQ(invoice_export::grouped_amount(309991713), "3,099,917.13");
    EXPECT_EQ(invoice_export::grouped_amount(99913), "999.13");
    EXPECT_EQ(invoice_export::grouped_amount(-100000), "-1,000.00");
    EXPECT_EQ(invoice_export::grouped_amount(0), "0.00");
    // Records 0 and 1 share a number and so are one invoice with one surplus copy. Record 4 has no
    // number but has a date and a total, so it still counts as an invoice. That makes three
    // invoices, and the sum is 2447.55 + 100.00 + 5.00 = 2552.55.
    std::vector<invoice_parser::InvoiceData> records(5);
    const char *numbers[] = {"24957000000018626539", "24957000000018626539", "12345678", "", ""};
    const char *totals[] = {"2447.55", "2447.55", "100.00", "", "5.00"};
    for (std::size_t i = 0; i < records.size(); ++i) {
        records[i].invoice_number = numbers[i];
        records[i].invoice_date = "2024-05-17";
        records[i].total_amount = totals[i];
    }
    records[3] = {}; // nothing read: a file, no invoice
    // The pointers refer into the records vector, so it must not grow from here on. A later change
    // to a record is seen through them without rebuilding the list.
    std::vector<const invoice_parser::InvoiceData *> ptrs;
    for (const auto &r : records)
        ptrs.push_back(&r);
    ptrs.push_back(nullptr); // not read yet
    const invoice_export::ListCounts counts = invoice_export::count_list(ptrs);
    // Files counts every entry, including the empty record and the null pointer, neither of which
    // is an invoice.
    EXPECT_EQ(counts.files, 6);
    EXPECT_EQ(counts.invoices, 3);
    EXPECT_EQ(counts.surplus, 1);
    EXPECT_EQ(invoice_export::counts_text(counts),
              "共 6 个文件，3 张发票，价税合计 2,552.55 元；1 个重复副本");
    // Without the second copy the part about duplicates disappears from the text. The record whose
    // total is cleared next remains an invoice: the sum drops to 2447.55 + 5.00 = 2452.55 and the
    // text says that one total is missing.
    ptrs.erase(ptrs.begin() + 1);
    records[2].total_amount.clear();
    EXPECT_EQ(invoice_export::counts_text(invoice_export::count_list(ptrs)),
              "共 5 个文件，3 张发票，价税合计 2,452.55 元（1 张未识别价税合计）");
}

// Builds one list row from the fields the tests vary and fills in the rest with fixed values. The
// file name column comes from the last part of the path.
ListRow row(const std::string &path, const std::string &new_name, const std::string &seller,
            const std::string &number, const std::string &date, const std::string &total) {
    ListRow r;
    r.path = path;
    r.new_name = new_name;
    r.status = "待处理";
    r.record.seller_name = seller;
    r.record.buyer_name = "武汉物图科技公司";
    r.record.invoice_number = number;
    r.record.invoice_date = date;
    r.record.total_amount = total;
    // The net amount is a fixed cent, unrelated to the total, so the two columns cannot be
    // confused. It is left empty when there is no total.
    r.record.amount = total.empty() ? "" : "0.01";
    // A comma, double quotes and a line break in one value: the three things that force quoting in
    // CSV, so each row written also tests the quoting.
    r.record.remark = "备注, 含 \"引号\"\n第二行";
    r.record.original_filename = invoice_parser::last_component(path);
    return r;
}

// The first row is ordinary apart from its leading zeros. The second collects the awkward values:
// a comma in the file name, a seller that looks like a formula, a 20-digit number and a date that
// is not in the calendar. Tests take a fresh copy and may change it freely.
std::vector<ListRow> two_rows() {
    return {row("/发票/a.pdf", "甲公司_2024-01-05.pdf", "甲公司", "00012345", "2024-01-05", "0.10"),
            row("/发票/b,c.ofd", "b.ofd", "=HYPERLINK(\"x\")", "24957000000018626539", "2024-02-30",
                "0.20")};
}

TEST(CsvExport, ReadsBackWithEveryField) {
    std::ostringstream out;
    invoice_export::write_csv(out, two_rows());
    const std::string text = out.str();
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    ASSERT_EQ(text.rfind("\xEF\xBB\xBF", 0), 0u) << "UTF-8 byte-order mark first";
    EXPECT_NE(text.find("\r\n"), std::string::npos);
    const auto rows = test_support::parse_csv(text);
    // An assertion that ends the test, since the lines below index into the rows and would read
    // past the end if one were missing. Row 0 is the headings.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], invoice_export::export_headings());
    // All fifteen columns in order. Fields the sample row does not set come back as empty strings,
    // so a column that is added, dropped or moved shows up here.
    const std::vector<std::string> first = {"a.pdf",
                                            "甲公司_2024-01-05.pdf",
                                            "待处理",
                                            "甲公司",
                                            "武汉物图科技公司",
                                            "=\"00012345\"",
                                            "2024-01-05",
                                            "0.01",
                                            "",
                                            "0.10",
                                            "备注, 含 \"引号\"\n第二行",
                                            "",
                                            "/发票/a.pdf",
                                            "",
                                            ""};
    EXPECT_EQ(rows[1], first);
    // The buyer as printed, not the naming rule's form.
    std::vector<ListRow> person = two_rows();
    person[0].record.buyer_name = "丁俊卿公司";
    // The printed buyer is preferred when it is set. The first row checked above left it unset and
    // fell back to the buyer name.
    person[0].record.buyer_name_printed = "丁俊卿";
    std::ostringstream person_out;
    invoice_export::write_csv(person_out, person);
    EXPECT_EQ(test_support::parse_csv(person_out.str())[1][4], "丁俊卿");
    // Read from an invoice, a formula must stay text: a leading apostrophe keeps it inert.
    EXPECT_EQ(rows[2][3], "'=HYPERLINK(\"x\")");
    EXPECT_EQ(rows[2][0], "b,c.ofd");
    EXPECT_EQ(rows[2][9], "0.20");
}

// Values that disagree carry their mark and reason in the status column, whatever the status.
TEST(CsvExport, StatusNamesTheChecksThatFailed) {
    std::vector<ListRow> rows = two_rows();
    // Two failed checks: the original status is kept, the mark 核对 follows once, and the reasons
    // are joined in their order with a full-width semicolon.
    rows[0].record.checks = {"金额 100.00 + 税额 6.00 ≠ 价税合计 107.00",
                             "二维码金额 106.00 ≠ 价税合计 107.00"};
    // The status is already the mark itself, so the reason is appended directly and the mark is
    // not written twice.
    rows[1].status = "核对";
    rows[1].record.checks = {"二维码金额 1.00 ≠ 金额 0.20"};
    std::ostringstream out;
    invoice_export::write_csv(out, rows);
    const auto read = test_support::parse_csv(out.str());
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[1][2],
              "待处理；核对：金额 100.00 + 税额 6.00 ≠ 价税合计 107.00；二维码金额 106.00 ≠ "
              "价税合计 107.00");
    EXPECT_EQ(read[2][2], "核对：二维码金额 1.00 ≠ 金额 0.20");
}

TEST(XlsxExport, AmountsAreNumbersDatesAreDatesHeaderFrozenAndFiltered) {
    TempTree tree;
    const fs::path file = tree.root() / "清单.xlsx";
    // The last argument says whether an existing file may be replaced; the folder is new, so false
    // does no harm here.
    invoice_export::write_list_file(file, ExportFormat::XLSX, two_rows(), false);
    const test_support::XlsxSheet sheet = test_support::read_xlsx(file.string());

    const std::vector<std::string> &headings = invoice_export::export_headings();
    for (std::size_t c = 0; c < headings.size(); ++c) {
        // Turns a column index into a cell name, for example 9 into "J1". One letter is enough for
        // up to 26 columns, and there are 15.
        const std::string ref = std::string(1, static_cast<char>('A' + c)) + "1";
        EXPECT_EQ(sheet.cells.at(ref).value, headings[c]) << ref;
    }
    EXPECT_EQ(headings[9], "价税合计");
    // Amounts: numbers shown with two decimals.
    for (const auto &[ref, value] : {std::pair{"J2", "0.1"}, std::pair{"J3", "0.2"}}) {
        // A cell without a type attribute is a number, while type "s" is a shared string, whose
        // text the reader has already looked up.
        EXPECT_EQ(sheet.cells.at(ref).type, "") << ref;
        // Compared as numbers, so the spelling of the stored digits does not matter; the two
        // decimals come from the cell's format.
        EXPECT_EQ(std::stod(sheet.cells.at(ref).value), std::stod(value)) << ref;
        EXPECT_EQ(sheet.number_format(ref), "0.00") << ref;
    }
    // A date: its serial day number (2024-01-05 is day 45296) in a date format.
    EXPECT_EQ(sheet.cells.at("G2").type, "");
    EXPECT_EQ(sheet.cells.at("G2").value, "45296");
    EXPECT_EQ(sheet.number_format("G2"), "yyyy-mm-dd");
    // A date that does not exist and an invoice number with leading zeros stay text.
    EXPECT_EQ(sheet.cells.at("G3").type, "s");
    EXPECT_EQ(sheet.cells.at("G3").value, "2024-02-30");
    EXPECT_EQ(sheet.cells.at("F2").type, "s");
    EXPECT_EQ(sheet.cells.at("F2").value, "00012345");
    // No apostrophe here, unlike in the CSV: a workbook cell stored as a string is not evaluated,
    // so the text can stay exactly as read.
    EXPECT_EQ(sheet.cells.at("D3").value, "=HYPERLINK(\"x\")");
    EXPECT_EQ(sheet.cells.at("K2").value, "备注, 含 \"引号\"\n第二行");
    EXPECT_EQ(sheet.cells.count("I2"), 0u) << "an empty value leaves its cell empty";
    // The heading row frozen, the filter over every row and column.
    EXPECT_NE(sheet.sheet_xml.find("ySplit=\"1\""), std::string::npos);
    EXPECT_NE(sheet.sheet_xml.find("state=\"frozen\""), std::string::npos);
    // O is the fifteenth and last column, and row 3 is the last of the two invoices below the
    // heading.
    EXPECT_NE(sheet.sheet_xml.find("<autoFilter ref=\"A1:O3\"/>"), std::string::npos);
}

// Excel reads a bare 20-digit number as 15 digits and drops leading zeros: number columns are
// written as formulas of their text, and no other cell may begin with "=".
TEST(CsvExport, NumbersStayTextInExcelAndNoOtherCellIsAFormula) {
    std::vector<ListRow> rows = two_rows();
    rows[0].record.invoice_code = "044001900111";
    rows[1].record.invoice_number = "=1+1"; // read wrong: no number, and no formula either
    rows[1].record.remark = "=cmd|' /C calc'!A0";
    std::ostringstream out;
    invoice_export::write_csv(out, rows);
    const auto read = test_support::parse_csv(out.str());
    ASSERT_EQ(read.size(), 3u);
    const auto &headings = invoice_export::export_headings();
    // The two columns that may hold a formula: the invoice number at index 5 and the invoice code
    // in the last column.
    const std::size_t number = 5, code = headings.size() - 1;
    EXPECT_EQ(headings[number], "发票号码");
    EXPECT_EQ(headings[code], "发票代码");
    EXPECT_EQ(read[1][number], "=\"00012345\"");
    EXPECT_EQ(read[1][code], "=\"044001900111\"");
    EXPECT_EQ(read[2][number], "'=1+1");
    // Starts after the headings and visits every cell, so the remark beginning with "=" is covered
    // without a check of its own.
    for (std::size_t r = 1; r < read.size(); ++r)
        for (std::size_t c = 0; c < read[r].size(); ++c)
            if (!read[r][c].empty() && read[r][c].front() == '=') {
                EXPECT_TRUE(c == number || c == code) << r << ":" << c << " " << read[r][c];
                // Position 2 skips the equals sign and the opening quote. The first character that
                // is not a digit must then be the closing quote at the very end: in ="00012345"
                // that is index 10 of 11 characters.
                EXPECT_EQ(read[r][c].find_first_not_of("0123456789", 2), read[r][c].size() - 1)
                    << read[r][c];
            }
}

// The 合计 row after the invoices adds each invoice once; its surplus copies are said apart.
TEST(XlsxExport, TotalRowAddsDistinctInvoicesOnly) {
    TempTree tree;
    std::vector<ListRow> rows = two_rows();
    // Same invoice number under a different path, so it is a third file but not a third invoice.
    rows.push_back(rows[1]); // b,c.ofd again, as another file
    rows.back().path = "/发票/b copy.ofd";
    const fs::path file = tree.root() / "清单.xlsx";
    invoice_export::write_list_file(file, ExportFormat::XLSX, rows, false);
    const test_support::XlsxSheet sheet = test_support::read_xlsx(file.string());
    // The heading is row 1 and the three files are rows 2 to 4, which puts the total in row 5.
    EXPECT_EQ(sheet.cells.at("A5").value, "合计");
    EXPECT_EQ(sheet.cells.at("C5").value, "2 张发票（另有 1 个重复副本，未计入）");
    EXPECT_EQ(sheet.cells.at("J5").value, "0.3"); // 0.10 + 0.20, the copy's 0.20 not again
    EXPECT_EQ(sheet.number_format("J5"), "0.00");
    // Net amounts follow the same rule: 0.01 for each of the two distinct invoices, and the copy's
    // cent is left out.
    EXPECT_EQ(sheet.cells.at("H5").value, "0.02");
    // The filter stays over the invoices.
    EXPECT_NE(sheet.sheet_xml.find("<autoFilter ref=\"A1:O4\"/>"), std::string::npos);
}

// A red-letter invoice's negative total: a number in both formats, never a formula guard,
// never a binary fraction's digits; a formula that starts with a minus stays guarded.
TEST(SignedExport, NegativeAmountsAreNumbersAndFormulasStayInert) {
    std::vector<ListRow> rows = two_rows();
    rows[0].record.total_amount = "-742.93";
    rows[0].record.amount = "-657.46";
    rows[1].record.total_amount = "742.93";
    // Starts with a minus just as the amounts above do, but is no amount. A guard that looked at
    // the first character alone would treat both alike.
    rows[1].record.seller_name = "-1+A1";
    std::ostringstream out;
    invoice_export::write_csv(out, rows);
    const auto csv = test_support::parse_csv(out.str());
    ASSERT_EQ(csv.size(), 3u);
    EXPECT_EQ(csv[1][9], "-742.93");
    EXPECT_EQ(csv[1][7], "-657.46");
    EXPECT_EQ(csv[2][9], "742.93");
    EXPECT_EQ(csv[2][3], "'-1+A1");

    TempTree tree;
    const fs::path file = tree.root() / "signed.xlsx";
    invoice_export::write_list_file(file, ExportFormat::XLSX, rows, false);
    const test_support::XlsxSheet sheet = test_support::read_xlsx(file.string());
    const struct {
        const char *ref, *value;
    } numbers[] = {{"J2", "-742.93"}, {"H2", "-657.46"}, {"J3", "742.93"}};
    for (const auto &n : numbers) {
        EXPECT_EQ(sheet.cells.at(n.ref).type, "") << n.ref << " is a number";
        // Compared as text on purpose: a value that went through a double and was printed in full
        // could read -742.92999 and so on, which a numeric comparison would let pass.
        EXPECT_EQ(sheet.cells.at(n.ref).value, n.value) << n.ref;
    }
    EXPECT_EQ(sheet.cells.at("D3").type, "s");
    EXPECT_EQ(sheet.cells.at("D3").value, "-1+A1");
}

// Counts the UTF-16 units that valid UTF-8 text would take. Continuation bytes (10xxxxxx) add
// nothing, a lead byte of 0xF0 or above starts a four-byte character that needs a surrogate pair,
// and other lead bytes add one. "票" is three bytes and one unit; the bytes F0 9F 98 80 are two
// units.
std::size_t utf16_units(const std::string &text) {
    std::size_t units = 0;
    for (const char c : text) {
        // Plain char may be signed, and a negative value would never compare as 0xF0 or above.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) != 0x80)
            units += byte >= 0xF0 ? 2 : 1;
    }
    return units;
}

// A workbook cell holds 32,767 characters: a longer field is cut at a whole character and
// counted, the rest of the list written; the CSV keeps it whole.
TEST(XlsxExport, OverlongCellIsCutAndCounted) {
    const struct {
        const char *what;
        std::string remark;
        // How many bytes of the remark should survive, as opposed to the limit itself, which is in
        // UTF-16 units.
        std::size_t kept_bytes;
    } cases[] = {
        {"ASCII", std::string(40000, 'a'), 32767},
        {"CJK, three bytes each",
         [] {
             std::string s;
             for (int i = 0; i < 33000; ++i)
                 s += "票";
             return s;
         }(),
         32767 * 3},
        {"beyond the BMP, two UTF-16 units each",
         [] {
             std::string s;
             // 17000 of these need 34000 units. Half of 32767 is 16383 whole pairs, or 32766
             // units; the one unit left over cannot hold a character, so the cut falls one short
             // of the limit.
             for (int i = 0; i < 17000; ++i)
                 s += "\xF0\x9F\x98\x80";
             return s;
         }(),
         16383 * 4},
        {"exactly at the limit", std::string(32767, 'b'), 32767},
    };
    for (const auto &c : cases) {
        TempTree tree;
        std::vector<ListRow> rows = two_rows();
        rows[1].record.remark = c.remark;
        const fs::path file = tree.root() / "long.xlsx";
        const auto report = invoice_export::write_list_file(file, ExportFormat::XLSX, rows, false);
        // A remark as long as its expected remainder was not cut, as in the case exactly at the
        // limit. The other cells are short, so the long remark is the single cell that can count.
        EXPECT_EQ(report.cut_cells, c.remark.size() == c.kept_bytes ? 0 : 1) << c.what;
        const test_support::XlsxSheet sheet = test_support::read_xlsx(file.string());
        EXPECT_EQ(sheet.cells.at("K3").value, c.remark.substr(0, c.kept_bytes)) << c.what;
        EXPECT_LE(utf16_units(sheet.cells.at("K3").value), 32767u) << c.what;
        EXPECT_EQ(sheet.cells.at("J3").value, "0.2") << c.what << ": the rest is written";
        std::ostringstream csv;
        invoice_export::write_csv(csv, rows);
        // Index 10 is the remark, the same column as K in the sheet.
        EXPECT_EQ(test_support::parse_csv(csv.str())[2][10], c.remark) << c.what;
    }
}

TEST(ListFile, NeverLeavesPartsAndReplacesOnlyWhenAsked) {
    TempTree tree;
    const fs::path file = tree.root() / "list.csv";
    { std::ofstream(file) << "mine"; }
    // Without leave to replace, the existing file makes the call throw, and the content must still
    // be what was there before.
    EXPECT_THROW(invoice_export::write_list_file(file, ExportFormat::CSV, two_rows(), false),
                 std::runtime_error);
    EXPECT_EQ(read_file(file.string()), "mine");
    invoice_export::write_list_file(file, ExportFormat::CSV, two_rows(), true);
    EXPECT_EQ(test_support::parse_csv(read_file(file.string())).size(), 3u);
    // Into a folder that does not exist: a clear failure, naming the folder and why (it said
    // 无法在目标文件夹中创建文件, neither which nor why), and nothing written anywhere.
    const fs::path gone = tree.root() / "gone";
    try {
        invoice_export::write_list_file(gone / "x.xlsx", ExportFormat::XLSX, two_rows(), false);
        // Reached only if the call did not throw; the catch below would otherwise hide a write
        // that wrongly succeeded.
        ADD_FAILURE() << "written into a missing folder";
    } catch (const std::runtime_error &e) {
        const std::string why = e.what();
        EXPECT_NE(why.find("“" + gone.string() + "”"), std::string::npos) << why;
        EXPECT_NE(why.find("文件夹不存在"), std::string::npos) << why;
    }
    // By now there has been a refusal, a replacement and a failure. The folder may hold nothing
    // but the list: no temporary file, and no folder created along the way.
    std::vector<std::string> left;
    for (const auto &entry : fs::directory_iterator(tree.root()))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"list.csv"});
}

// Letter case does not matter, ".xls" is not taken for ".xlsx", and a bare "csv" without a point
// is a name, not an extension.
TEST(ListFile, FormatByExtension) {
    EXPECT_EQ(invoice_export::format_of("a.XLSX"), ExportFormat::XLSX);
    EXPECT_EQ(invoice_export::format_of("清单.csv"), ExportFormat::CSV);
    EXPECT_EQ(invoice_export::format_of("a.xls"), std::nullopt);
    EXPECT_EQ(invoice_export::format_of("csv"), std::nullopt);
}

// Runs the command-line program with the given arguments, waits for it and returns its exit code.
// The result is -1 if it could not be started or did not exit normally, which no test expects as a
// code.
int run_cli(std::vector<std::string> args, const TempTree &tree) {
    args.insert(args.begin(), INVOICE_CLI_PATH);
    // The pointers lead into the strings of args, so args must not change once they are collected.
    // The null added at the end marks where the list stops.
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string err = tree.path("stderr.txt");
    // Error output goes into a file in the test's own folder, emptied at each run, so messages
    // from expected failures stay out of the test log.
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    int status = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        ::waitpid(pid, &status, 0);
        // The raw wait status is not the exit code; it has to be unpacked, and a child ended by a
        // signal has no code at all.
        status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return status;
}

TEST(CliFieldsExport, WritesCsvAndXlsxOfRealInvoices) {
    TempTree tree;
    const std::string pdf =
        std::string(INVOICE_TEST_DATA) + "/samples/pdf/digital-normal-shenzhen-huichailv.pdf";
    const std::string ofd =
        std::string(INVOICE_TEST_DATA) + "/samples/ofd/digital-2024-tech-service.ofd";
    const std::string csv = tree.path("清单.csv"), xlsx = tree.path("清单.xlsx");
    // The rules are given once by their Chinese name and once as AMOUNT. Their order sets the
    // order in the new name: the date, then 2447.55.
    ASSERT_EQ(run_cli({"fields", "--format", "csv", "-o", csv, "--rule", "开票日期", "--rule",
                       "AMOUNT", pdf, ofd},
                      tree),
              0);
    const auto rows = test_support::parse_csv(read_file(csv));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1][0], "digital-normal-shenzhen-huichailv.pdf");
    EXPECT_EQ(rows[1][1], "2024-05-17_2447.55.pdf");
    EXPECT_EQ(rows[1][5], "=\"24957000000018626539\"");
    EXPECT_EQ(rows[1][9], "2447.55");
    // Rows follow the order of the arguments, the PDF first and the OFD second, with the paths as
    // they were passed.
    EXPECT_EQ(rows[1][12], pdf);
    EXPECT_EQ(rows[2][12], ofd);

    ASSERT_EQ(run_cli({"fields", "--format", "xlsx", "-o", xlsx, pdf}, tree), 0);
    const auto sheet = test_support::read_xlsx(xlsx);
    EXPECT_EQ(sheet.cells.at("J2").value, "2447.55");
    EXPECT_EQ(sheet.number_format("J2"), "0.00");
    // No rule: no new name, and the status says why, as the window's list does.
    EXPECT_EQ(sheet.cells.count("B2"), 0u);
    EXPECT_EQ(sheet.cells.at("C2").value, "未选择规则");

    // An existing file is never replaced; the format and the output go together.
    EXPECT_EQ(run_cli({"fields", "--format", "xlsx", "-o", csv, pdf}, tree), 1);
    EXPECT_EQ(test_support::parse_csv(read_file(csv)).size(), 3u);
    EXPECT_EQ(run_cli({"fields", "--format", "xlsx", pdf}, tree), 2);
    EXPECT_EQ(run_cli({"fields", "--format", "pdf", "-o", tree.path("x.pdf"), pdf}, tree), 2);
}

} // namespace
