// The command line's history of filed invoices.
#include "rename_command.h"

#include "dispatch.h"
#include "filing_register.h"
#include "history_rows.h"
#include "journal.h"
#include "list_export.h"
#include "money.h"

#include <ctime>
#include <iostream>
#include <map>

namespace invoice_cli {

namespace {

// Returned for a date that cannot be read; trouble with the register or with writing the list
// gives 1.
constexpr int EXIT_BAD_ARGUMENTS = 2;

} // namespace

// Both dates are checked before the register is touched, so a mistyped day ends the command before
// anything is rebuilt or cleared.
int run_history(const HistoryOptions &opt) {
    invoice_register::HistoryQuery query;
    if (!opt.from.empty()) {
        query.from = invoice_register::local_day_start(opt.from);
        if (!query.from) {
            std::cerr << "日期应为 YYYY-MM-DD: " << opt.from << '\n';
            return EXIT_BAD_ARGUMENTS;
        }
    }
    if (!opt.to.empty()) {
        query.to = invoice_register::local_day_start(opt.to, 1); // the whole last day
        if (!query.to) {
            std::cerr << "日期应为 YYYY-MM-DD: " << opt.to << '\n';
            return EXIT_BAD_ARGUMENTS;
        }
    }
    query.seller = opt.seller;
    query.number = opt.number;

    const std::string path = invoice_register::default_register_path();
    const rename_engine::Journal journal(rename_engine::default_journal_path());
    // A rebuild does not end the command: the new register is opened below like any other and then
    // listed or exported. A failed rebuild stops here with 1.
    if (opt.rebuild) {
        try {
            const auto report =
                invoice_register::rebuild_register(path, journal, invoice_parser::parse_invoice);
            std::cerr << "已从撤销记录重建归档记录：" << report.added << " 条\n";
        } catch (const std::exception &e) {
            std::cerr << e.what() << '\n';
            return 1;
        }
    }
    invoice_register::OpenedRegister reg =
        invoice_register::open_register(path, &journal, invoice_parser::parse_invoice);
    // No register means there is nothing to list, and the reason is shown. The hint to rebuild is
    // held back when newer is set.
    if (!reg.reg) {
        std::cerr << invoice_register::UNAVAILABLE << "：" << reg.unavailable << '\n';
        if (!reg.newer)
            std::cerr << "可用 history --rebuild 从撤销记录重建\n";
        return 1;
    }
    // Clearing ends the command before the query is used, so the dates, seller and number play no
    // part in it.
    if (opt.clear) {
        try {
            reg.reg->clear();
        } catch (const std::exception &e) {
            std::cerr << e.what() << '\n';
            return 1;
        }
        std::cerr << "已清除归档记录\n";
        return 0;
    }

    std::vector<invoice_register::FiledInvoice> rows;
    try {
        rows = reg.reg->history(query);
    } catch (const std::exception &e) {
        std::cerr << invoice_register::UNAVAILABLE << "：" << e.what() << '\n';
        return 1;
    }
    // Each invoice counted once in the sums, however often it was filed.
    std::map<std::int64_t, std::string> totals;
    // emplace keeps the first amount met for an id. One invoice of 100.00 filed twice adds 100.00
    // to the sum, while the count of filings still says 2.
    for (const auto &r : rows)
        totals.emplace(r.id, r.values.total_amount);
    invoice_export::AmountSum sum;
    for (const auto &[id, total] : totals)
        sum.add(total);

    // With a format the rows go to a file and standard output stays empty. The last argument,
    // false, refuses to replace an existing file.
    if (!opt.format.empty()) {
        const std::vector<invoice_export::ListRow> list = invoice_register::history_list_rows(rows);
        try {
            invoice_export::write_list_file(rename_engine::to_fs_path(opt.output),
                                            opt.format == "xlsx"
                                                ? invoice_export::ExportFormat::XLSX
                                                : invoice_export::ExportFormat::CSV,
                                            list, false);
        } catch (const std::exception &e) {
            std::cerr << e.what() << '\n';
            return 1;
        }
    } else {
        for (const auto &r : rows) {
            // The line shows the row's first filing, so each row must hold at least one.
            const invoice_register::Filing &f = r.filings.front();
            std::cout << invoice_register::local_time_text(f.filed_at, "%Y-%m-%d %H:%M") << '\t'
                      << f.op << '\t' << f.path << '\t' << r.values.invoice_number << '\t'
                      << r.values.invoice_date << '\t' << r.values.seller_name << '\t'
                      << r.values.total_amount << '\n';
        }
        // Flushed before the sums are written, so that on a shared console the rows come first.
        std::cout.flush();
    }
    // The sums go to standard error, which leaves only rows in redirected standard output.
    std::cerr << "归档 " << rows.size() << " 次，发票 " << totals.size() << " 张，价税合计 "
              << invoice_export::format_cents(sum.total);
    if (sum.missing > 0)
        std::cerr << "（" << sum.missing << " 张无金额）";
    std::cerr << '\n';
    return 0;
}

} // namespace invoice_cli
