// Developer aid: the 归档记录 window as the README shows it, saved as PNG. Files the given
// invoices in a register of a temporary data folder (each under a month's folder, a month apart,
// newest last), opens the history and saves it (under X with xvfb-run, or offscreen). Usage:
// history_shot OUT.png FILE...
#include "dispatch.h"
#include "filing_register.h"
#include "sha256.h"
#include "styles.h"
#include "window_parts.h"

#include <QApplication>
#include <QDir>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <chrono>
#include <cstdio>

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: history_shot OUT.png FILE...\n");
        return 2;
    }
    invoice_renamer_gui::apply_styles(app);
    QTemporaryDir data;
    const std::string journal = QDir(data.path()).filePath("journal.jsonl").toStdString();
    {
        invoice_register::FilingRegister reg(
            QDir(data.path()).filePath("filing-register.sqlite3").toStdString());
        const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count();
        const int files = static_cast<int>(args.size()) - 2;
        for (int i = 0; i < files; ++i) {
            const std::string file = args[2 + i].toStdString();
            const invoice_parser::InvoiceData record = invoice_parser::parse_invoice(file);
            invoice_register::Filing f;
            // Spread over the last three months, a few days apart.
            f.filed_at = now - static_cast<std::int64_t>(files - 1 - i) * 9 * 86400;
            f.run_id = std::to_string(f.filed_at) + "000000-1-" + std::to_string(i / 4);
            f.seq = static_cast<std::uint64_t>(i % 4 + 1);
            f.op = i % 5 == 4 ? "rename" : "copy";
            f.path = "/home/user/报销/" +
                     invoice_register::local_time_text(f.filed_at, "%Y年%m月") + "/" +
                     record.seller_name + "_" + record.invoice_number + ".pdf";
            f.file_hash = invoice_parser::file_sha256(file).value_or(std::string());
            try {
                reg.record(record, f);
            } catch (const std::exception &e) {
                std::fprintf(stderr, "%s: %s\n", file.c_str(), e.what());
            }
        }
    }
    QMainWindow root;
    root.resize(1100, 700);
    invoice_renamer_gui::InvoiceRenamerGUI gui(&root);
    gui.session().journal_path = journal;
    root.show();
    gui.filings()._show_history();
    auto *history = gui.filings().history_dialog();
    if (!history) {
        std::fprintf(stderr, "no history window\n");
        return 1;
    }
    history->resize(1180, 560);
    QTest::qWait(300);
    if (!history->grab().save(args[1])) {
        std::fprintf(stderr, "cannot save %s\n", qPrintable(args[1]));
        return 1;
    }
    std::fprintf(stderr, "%d filings shown\n", history->rows()->topLevelItemCount());
    return 0;
}
