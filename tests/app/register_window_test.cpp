// The register of filed invoices in the window: 已归档 rows with when and where, the counts in
// the status line and the questions, filed invoices left out of a copy run and asked about in a
// rename, 归档记录 with its search, monthly sums, opening and export, 清除归档记录, and a damaged
// register that never stops a run and is rebuilt from the journal.
#include "window_fixture.h"
#include "window_parts.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>

namespace {

const QString OLD_PDF = SAMPLES + QStringLiteral("/pdf/old-normal-chengdu-jd.pdf");
const QString DIGITAL_PDF = SAMPLES + QStringLiteral("/pdf/digital-normal-shenzhen-huichailv.pdf");
const QString OTHER_PDF = SAMPLES + QStringLiteral("/pdf/old-normal-guiyang-restaurant.pdf");

} // namespace

class RegisterWindowTest : public WindowFixture {
    Q_OBJECT

private:
    // The add, then the lookup it starts, then what that posts.
    void settle_all() {
        for (int i = 0; i < 3; ++i)
            settle();
    }

    QString tooltip(int row) const {
        return gui->session().file_model->index(row, 1).data(Qt::ToolTipRole).toString();
    }

    QString register_file() const { return path(QStringLiteral("data/filing-register.sqlite3")); }

    // The last question asked, and the last message shown.
    QString last(const QString &kind) const {
        for (auto it = dialogs->shown.rbegin(); it != dialogs->shown.rend(); ++it)
            if (it->kind == kind)
                return it->text;
        return {};
    }

    // Two invoices copied to `out`, then the list emptied.
    void file_two(const QString &out) {
        add_files(
            {copy_file(OLD_PDF, path("in"), "a.pdf"), copy_file(DIGITAL_PDF, path("in"), "b.pdf")});
        settle_all();
        choose_rule(0, QStringLiteral("发票号码"));
        gui->rules().dir_entry()->setText(path(out));
        QDir().mkpath(path(out));
        start_run_and_settle();
        settle_all();
        QCOMPARE(column(1), QStringList({"已完成", "已完成"}));
        dialogs->yes_no_answers.push_back(true);
        gui->list()._on_clear_list();
        settle_all();
    }

private slots:
    void init() { QVERIFY(start()); }
    void cleanup() { finish(); }

    // The same invoices under other names show 已归档 with when and where; the status line and
    // the confirmation count them, and a copy run leaves them out.
    void filed_invoices_are_marked_counted_and_left_out_of_a_copy() {
        file_two("报销/11月");
        // Another month's folder: the copies in the first are no longer "already there".
        gui->rules().dir_entry()->setText(path("报销/12月"));
        QDir().mkpath(path("报销/12月"));
        add_files({copy_file(OLD_PDF, path("later"), "downloaded again.pdf"),
                   copy_file(DIGITAL_PDF, path("later"), "其他名称.pdf"),
                   copy_file(OTHER_PDF, path("later"), "new.pdf")});
        settle_all();
        QStringList statuses = column(1);
        QCOMPARE(statuses.count(QStringLiteral("已归档")), 2);
        for (int row = 0; row < 3; ++row) {
            if (statuses[row] != QStringLiteral("已归档"))
                continue;
            QVERIFY2(tooltip(row).startsWith(QStringLiteral("已归档：")), qPrintable(tooltip(row)));
            QVERIFY2(tooltip(row).contains(QStringLiteral(" 已复制到 ") + path("报销/11月") + "/"),
                     qPrintable(tooltip(row)));
        }
        QVERIFY2(
            gui->shell().status_label()->text().contains(QStringLiteral("其中 2 张已于之前归档")),
            qPrintable(gui->shell().status_label()->text()));

        const std::size_t asked = dialogs->shown.size();
        start_run_and_settle();
        settle_all();
        // One question only: the copy run skips them without asking, and says so.
        int questions = 0;
        for (std::size_t i = asked; i < dialogs->shown.size(); ++i)
            questions += dialogs->shown[i].kind == QStringLiteral("question");
        QCOMPARE(questions, 1);
        QVERIFY2(last("question").contains(QStringLiteral("其中 2 张已于之前归档，将跳过")),
                 qPrintable(last("question")));
        QCOMPARE(QDir(path("报销/12月")).entryList(QDir::Files).size(), 1);
        QVERIFY2(last("info").contains(QStringLiteral("跳过已归档 2 张")),
                 qPrintable(last("info")));
    }

    // A rename in place asks whether to skip them; no renames them as well.
    void rename_in_place_asks_about_filed_invoices() {
        file_two("out");
        gui->rules().dir_entry()->clear();
        add_files({copy_file(OLD_PDF, path("later"), "x.pdf")});
        settle_all();
        QCOMPARE(column(1), QStringList({"已归档"}));
        dialogs->yes_no_answers.push_back(false); // do not skip
        start_run_and_settle();
        settle_all();
        QVERIFY2(dialogs->shown.size() >= 2, "two questions");
        const QString skip_question = dialogs->shown[dialogs->shown.size() - 3].text;
        QVERIFY2(skip_question.contains(QStringLiteral("是否跳过")), qPrintable(skip_question));
        QCOMPARE(column(1), QStringList({"已完成"}));
        QVERIFY(QFile::exists(path("later/11221570.pdf")));
    }

    // 归档记录: every filing, the search, the sums per month, opening, export; then clearing.
    void history_window_searches_sums_opens_exports_and_clears() {
        file_two("out");
        gui->filings()._show_history();
        invoice_renamer_gui::HistoryDialog *history = gui->filings().history_dialog();
        QVERIFY(history);
        QCOMPARE(history->rows()->topLevelItemCount(), 2);
        QCOMPARE(history->months()->topLevelItemCount(), 1);
        QCOMPARE(history->months()->topLevelItem(0)->text(1), QStringLiteral("2"));
        QCOMPARE(history->months()->topLevelItem(0)->text(2), QStringLiteral("3035.53"));

        history->seller_field()->setText(QStringLiteral("京东"));
        history->_search();
        QCOMPARE(history->rows()->topLevelItemCount(), 1);
        QCOMPARE(history->rows()->topLevelItem(0)->text(2), QStringLiteral("11221570"));
        history->seller_field()->clear();
        history->min_field()->setText(QStringLiteral("1000"));
        history->_search();
        QCOMPARE(history->rows()->topLevelItemCount(), 1);
        QCOMPARE(history->rows()->topLevelItem(0)->text(5), QStringLiteral("2447.55"));
        history->min_field()->clear();
        history->to_field()->setText(QStringLiteral("2000-01-01"));
        history->_search();
        QCOMPARE(history->rows()->topLevelItemCount(), 0);
        history->to_field()->clear();
        history->_search();

        history->rows()->setCurrentItem(history->rows()->topLevelItem(0));
        history->_open_file();
        history->_open_folder();
        QCOMPARE(dialogs->opened_files.size(), 1);
        QVERIFY(dialogs->opened_files.front().startsWith(path("out")));
        QCOMPARE(QDir::cleanPath(dialogs->opened_folders.front()), QDir::cleanPath(path("out")));

        history->rows()->clearSelection(); // none chosen: every row
        dialogs->save_answers.push_back(path("归档.csv"));
        history->_export();
        QFile csv(path("归档.csv"));
        QVERIFY(csv.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(csv.readAll());
        QVERIFY2(text.contains(QStringLiteral("11221570")) &&
                     text.contains(QStringLiteral("24957000000018626539")) &&
                     text.contains(QStringLiteral("已复制")),
                 qPrintable(text));

        dialogs->yes_no_answers.push_back(true);
        gui->filings()._on_clear_register();
        settle_all();
        QVERIFY(last("question").contains(QStringLiteral("确定要清除全部归档记录吗")));
        QCOMPARE(history->rows()->topLevelItemCount(), 0);
    }

    // 编辑 → 撤销上次重命名 takes the run's filings out of the register too.
    void undo_takes_the_filings_back() {
        file_two("out");
        dialogs->yes_no_answers.push_back(true);
        gui->run().undo_action()->trigger();
        for (int i = 0; i < 5; ++i)
            settle();
        QVERIFY2(last("info").contains(QStringLiteral("已删除 2 个副本")),
                 qPrintable(last("info")));
        gui->filings()._show_history();
        QCOMPARE(gui->filings().history_dialog()->rows()->topLevelItemCount(), 0);
        add_files({copy_file(OLD_PDF, path("later"), "x.pdf")});
        settle_all();
        QCOMPARE(column(1), QStringList({"待处理"}));
    }

    // A damaged register never stops a run: the status line and each row done say why; the
    // menu offers the rebuild, which brings the journal's filings back.
    void damaged_register_never_stops_a_run_and_is_rebuilt() {
        QDir().mkpath(path("data"));
        QFile damaged(register_file());
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        damaged.write(QByteArray(8192, 'Z'));
        damaged.close();

        add_files({copy_file(OLD_PDF, path("in"), "a.pdf")});
        settle_all();
        QVERIFY2(gui->shell().status_label()->text().contains(QStringLiteral("归档记录不可用")),
                 qPrintable(gui->shell().status_label()->text()));
        QVERIFY(gui->filings().rebuild_action()->isVisible());
        choose_rule(0, QStringLiteral("发票号码"));
        start_run_and_settle();
        settle_all();
        QCOMPARE(column(1), QStringList({"已完成"}));
        QVERIFY2(tooltip(0).contains(QStringLiteral("归档记录不可用：归档记录文件已损坏")),
                 qPrintable(tooltip(0)));
        QVERIFY(QFile::exists(path("in/11221570.pdf")));

        dialogs->yes_no_answers.push_back(true);
        gui->filings()._on_rebuild_register();
        settle_all();
        QVERIFY2(gui->shell().status_label()->text().contains(QStringLiteral("重建归档记录：1 条")),
                 qPrintable(gui->shell().status_label()->text()));
        gui->filings()._show_history();
        QCOMPARE(gui->filings().history_dialog()->rows()->topLevelItemCount(), 1);
        QVERIFY(!gui->filings().rebuild_action()->isVisible());
    }
};

QTEST_MAIN(RegisterWindowTest)
#include "register_window_test.moc"
