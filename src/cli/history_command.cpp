// The command line's history of filed invoices.
#include "rename_command.h"

#include "dispatch.h"
#include "filing_register.h"
#include "journal.h"
#include "list_export.h"
#include "money.h"

#include <ctime>
#include <iostream>
#include <map>

namespace invoice_cli {

namespace {

constexpr int EXIT_BAD_ARGUMENTS = 2;

// The start of a local day given as YYYY-MM-DD, in seconds since 1970; nothing for another text.
std::optional<std::int64_t> day_start(const std::string &text, int days_after = 0) {
    int y = 0, m = 0, d = 0;
    char extra = 0;
    if (text.size() != 10 || std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &extra) != 3 ||
        m < 1 || m > 12 || d < 1 || d > 31)
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = m - 1;
    tm.tm_mday = d + days_after;
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1))
        return std::nullopt;
    return static_cast<std::int64_t>(t);
}

std::string local_time(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &tm);
    return text;
}

} // namespace

int run_history(const HistoryOptions &opt) {
    invoice_register::HistoryQuery query;
    if (!opt.from.empty()) {
        query.from = day_start(opt.from);
        if (!query.from) {
            std::cerr << "日期应为 YYYY-MM-DD: " << opt.from << '\n';
            return EXIT_BAD_ARGUMENTS;
        }
    }
    if (!opt.to.empty()) {
        query.to = day_start(opt.to, 1); // the whole last day
        if (!query.to) {
            std::cerr << "日期应为 YYYY-MM-DD: " << opt.to << '\n';
            return EXIT_BAD_ARGUMENTS;
        }
    }
    query.seller = opt.seller;
    query.number = opt.number;

    const std::string path = invoice_register::default_register_path();
    const rename_engine::Journal journal(rename_engine::default_journal_path());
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
    if (!reg.reg) {
        std::cerr << invoice_register::UNAVAILABLE << "：" << reg.unavailable << '\n';
        if (!reg.newer)
            std::cerr << "可用 history --rebuild 从撤销记录重建\n";
        return 1;
    }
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
    for (const auto &r : rows)
        totals.emplace(r.id, r.values.total_amount);
    invoice_export::AmountSum sum;
    for (const auto &[id, total] : totals)
        sum.add(total);

    if (!opt.format.empty()) {
        std::vector<invoice_export::ListRow> list;
        for (const auto &r : rows) {
            const invoice_register::Filing &f = r.filings.front();
            invoice_export::ListRow row;
            row.path = f.path;
            row.new_name = invoice_parser::last_component(f.path);
            row.status = f.op == "copy" ? "已复制" : "已重命名";
            row.record = r.values;
            row.record.original_filename = row.new_name;
            row.reason = invoice_register::filed_text(f);
            list.push_back(std::move(row));
        }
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
            const invoice_register::Filing &f = r.filings.front();
            std::cout << local_time(f.filed_at) << '\t' << f.op << '\t' << f.path << '\t'
                      << r.values.invoice_number << '\t' << r.values.invoice_date << '\t'
                      << r.values.seller_name << '\t' << r.values.total_amount << '\n';
        }
        std::cout.flush();
    }
    std::cerr << "归档 " << rows.size() << " 次，发票 " << totals.size() << " 张，价税合计 "
              << invoice_export::format_cents(sum.total);
    if (sum.missing > 0)
        std::cerr << "（" << sum.missing << " 张无金额）";
    std::cerr << '\n';
    return 0;
}

} // namespace invoice_cli
