// The accountant's view of the list, driven on the offscreen platform: optional invoice
// columns from the heading's menu (remembered across a restart), the exact sum of the
// selection in the status line, and the exported list read back.
#include "collation_order.h"
#include "dispatch.h"
#include "export_reader.h"
#include "file_tree_model.h"
#include "ofd_fixture.h"
#include "preview_label.h"
#include "rename_engine.h"
#include "styles.h"
#include "window_fixture.h"
#include "window_parts.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <memory>

using invoice_renamer_gui::FileListItem;
using invoice_renamer_gui::FileTreeModel;
using invoice_renamer_gui::InvoiceRenamerGUI;

namespace {

// The tests below expect number 24957000000018626539, date 2024-05-17 and total 2447.55 from this
// file.
const QString PDF_SAMPLE = SAMPLES + "/pdf/digital-normal-shenzhen-huichailv.pdf";
const QString OFD_SAMPLE = SAMPLES + "/ofd/digital-2024-tech-service.ofd";

// An OFD invoice whose only amount is `total` (none when empty).
void write_ofd(const QString &path, const std::string &number, const std::string &total) {
    // The date is the same in every file made here, so two files with the same number and total
    // count as the same invoice, which the duplicate tests rely on.
    std::vector<std::pair<std::string, std::string>> items = {{"发票号码", number},
                                                              {"开票日期", "2024年01月15日"}};
    // Without a total the item is left out rather than written empty; this makes the file that the
    // sum reports as 无金额.
    if (!total.empty())
        items.emplace_back("价税合计", total);
    ofd_fixture::write_package(path.toStdString(), {{"Doc_0/Pages/Page_0/Content.xml",
                                                     ofd_fixture::page_content({"张三"})},
                                                    {"OFD.xml", ofd_fixture::ofd_xml(items)}});
}

// An OFD invoice with the given named values only.
void write_ofd_items(const QString &path,
                     const std::vector<std::pair<std::string, std::string>> &items) {
    // Nothing is added to `items`, so a test can leave out the date or give an amount without tax,
    // which write_ofd() cannot do.
    ofd_fixture::write_package(path.toStdString(), {{"Doc_0/Pages/Page_0/Content.xml",
                                                     ofd_fixture::page_content({"张三"})},
                                                    {"OFD.xml", ofd_fixture::ofd_xml(items)}});
}

} // namespace

// Qt Test calls init() before a slot and cleanup() after it, so no slot sees the list of another.
// Answers to dialogs are queued in `dialogs` before the action that asks for them, and what was
// shown is read from there afterwards. Rows are found by file name, because sorting moves them.
class AccountantViewTest : public WindowFixture {
    Q_OBJECT

private:
    // Hides the fixture's function of the same name to add show(): Qt calls a child widget
    // invisible while its window is not shown, and sum_text() goes by isVisible().
    void open_window() {
        WindowFixture::open_window();
        root->show();
    }

    QHeaderView *header() const { return gui->list().file_tree()->header(); }

    // Walks the logical column numbers, so the result follows the model's column order and not the
    // place a heading was dragged to.
    QStringList shown_field_columns() const {
        QStringList shown;
        for (int c = FileTreeModel::FIRST_FIELD_COLUMN; c < FileTreeModel::COLUMN_COUNT; ++c)
            if (!header()->isSectionHidden(c))
                shown << gui->session().file_model->headerData(c, Qt::Horizontal).toString();
        return shown;
    }

    // The text must match exactly; null when no entry has it. After a restart the entries are
    // looked up without opening the menu, so they must exist, with their checks set, once the
    // window is made.
    QAction *menu_action(const QString &text) const {
        for (QAction *action : gui->list().header_menu()->actions())
            if (action->text() == text)
                return action;
        return nullptr;
    }

    // Replaces the selection. Select is used without Clear so that the rows add up over the loop,
    // and the Rows flag widens the index in column 0 to its whole row. An empty list leaves
    // nothing selected, and the sum line then speaks of the whole list.
    void select_rows(const QList<int> &rows) {
        QItemSelectionModel *selection = gui->list().file_tree()->selectionModel();
        selection->clearSelection();
        for (int row : rows)
            selection->select(gui->list().file_tree()->model()->index(row, 0),
                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QCoreApplication::processEvents();
    }

    // A hidden label counts as no sum whatever text it still holds, so an empty result means that
    // the user sees none.
    QString sum_text() const {
        return gui->list().selection_sum_label()->isVisible()
                   ? gui->list().selection_sum_label()->text()
                   : QString();
    }

    // The row showing the file called `name`, through whatever model the view has.
    int row_of(const QString &name) const {
        // The number is a row of the view as sorted at this moment: ask again after a sort, an add
        // or a delete. The first match wins when two folders hold the same name, and -1 means no
        // row.
        const QAbstractItemModel *model = gui->list().file_tree()->model();
        for (int r = 0; r < model->rowCount(); ++r)
            if (model->index(r, FileTreeModel::NAME).data().toString() == name)
                return r;
        return -1;
    }

private slots:
    void init() {
        // When this fails, Qt Test does not run the slot itself.
        QVERIFY(start());
        root->show();
    }
    void cleanup() { finish(); }

    // Goes through three windows: the first picks two columns, the second must show them again and
    // hides one, the third must remember the hiding too.
    void field_columns_shown_from_heading_menu_and_remembered() {
        QCOMPARE(shown_field_columns(), QStringList());
        add_files({PDF_SAMPLE, OFD_SAMPLE});
        QCOMPARE(gui->session().file_model->rowCount(), 2);

        // Stands for a right click on the heading. The menu has to open without blocking, since
        // the lines after this one run while it is up.
        emit header()->customContextMenuRequested(QPoint(10, 5));
        QVERIFY(QTest::qWaitForWindowExposed(gui->list().header_menu()));
        QStringList offered;
        for (QAction *action : gui->list().header_menu()->actions()) {
            QVERIFY(action->isCheckable());
            // No optional column is shown yet, so a checked entry here would disagree with the
            // heading.
            QVERIFY(!action->isChecked());
            offered << action->text();
        }
        QCOMPARE(offered, (QStringList{QStringLiteral("销售方"), QStringLiteral("购买方"),
                                       QStringLiteral("发票号码"), QStringLiteral("开票日期"),
                                       QStringLiteral("价税合计"), QStringLiteral("所在文件夹")}));
        // trigger() flips a checkable entry: the same call that shows 销售方 here hides it after the
        // restart below.
        menu_action(QStringLiteral("销售方"))->trigger();
        menu_action(QStringLiteral("价税合计"))->trigger();
        gui->list().header_menu()->hide();
        QCOMPARE(shown_field_columns(),
                 (QStringList{QStringLiteral("销售方"), QStringLiteral("价税合计")}));

        // Each column shows the value the name is built from: the engine's cleaned field.
        const rename_engine::RenameEngine engine;
        using rename_engine::RuleField;
        // Pairs a view column with the naming field it must agree with. 所在文件夹 has no pair here and
        // is checked on its own inside the loop.
        const std::pair<int, RuleField> columns[] = {
            {FileTreeModel::SELLER, RuleField::SELLER_NAME},
            {FileTreeModel::BUYER, RuleField::BUYER_NAME},
            {FileTreeModel::NUMBER, RuleField::INVOICE_NUMBER},
            {FileTreeModel::DATE, RuleField::INVOICE_DATE},
            {FileTreeModel::TOTAL, RuleField::AMOUNT}};
        for (const QString &path : {PDF_SAMPLE, OFD_SAMPLE}) {
            // Parsed again here, apart from the window, so that the expected values come from the
            // file and not from the model under test.
            const auto record = invoice_parser::parse_invoice(path.toStdString());
            const int row = row_of(QFileInfo(path).fileName());
            QVERIFY(row >= 0);
            for (const auto &[column, field] : columns) {
                const QString expected =
                    QString::fromStdString(engine._get_field_value({field, {}}, record));
                // Without this check a field that is empty on both sides would pass as equal.
                QVERIFY(!expected.isEmpty());
                QCOMPARE(gui->list().file_tree()->model()->index(row, column).data().toString(),
                         expected);
            }
            // 所在文件夹: the folder the file is in.
            QCOMPARE(gui->list()
                         .file_tree()
                         ->model()
                         ->index(row, FileTreeModel::FOLDER)
                         .data()
                         .toString(),
                     QDir::toNativeSeparators(QFileInfo(path).absolutePath()));
        }
        // A fixed figure as well: the loop above compares two results of the same parser, and an
        // amount misread in both would go unnoticed there.
        QCOMPARE(gui->list()
                     .file_tree()
                     ->model()
                     ->index(row_of(QFileInfo(PDF_SAMPLE).fileName()), FileTreeModel::TOTAL)
                     .data()
                     .toString(),
                 QStringLiteral("2447.55"));

        // A restart shows the same columns, and their menu entries checked.
        close_window();
        // Nothing is handed from the old window to the new one, so the columns can come back only
        // from what was stored.
        open_window();
        QCOMPARE(shown_field_columns(),
                 (QStringList{QStringLiteral("销售方"), QStringLiteral("价税合计")}));
        QVERIFY(menu_action(QStringLiteral("销售方"))->isChecked());
        QVERIFY(!menu_action(QStringLiteral("购买方"))->isChecked());
        menu_action(QStringLiteral("销售方"))->trigger();
        close_window();
        open_window();
        QCOMPARE(shown_field_columns(), QStringList{QStringLiteral("价税合计")});
    }

    // The three files cover an amount of 0.10, one of 0.20 and no amount, and a.ofd and b.ofd add
    // up to 0.30.
    void selection_sum_is_exact_to_the_cent() {
        QCOMPARE(sum_text(), QString()); // nothing listed, no sum
        write_ofd(dir->filePath("a.ofd"), "11111111", "0.10");
        write_ofd(dir->filePath("b.ofd"), "22222222", "0.20");
        write_ofd(dir->filePath("c.ofd"), "33333333", "");
        add_files({dir->filePath("a.ofd"), dir->filePath("b.ofd"), dir->filePath("c.ofd")});
        QCOMPARE(gui->session().file_model->rowCount(), 3);

        // With no selection the sum covers the list. c.ofd counts among the 3 files but adds
        // nothing, and is named in the brackets.
        QCOMPARE(sum_text(), QStringLiteral("共 3 个文件，价税合计 0.30 元（1 个无金额）"));
        select_rows({row_of("a.ofd"), row_of("b.ofd")});
        // 0.1 + 0.2 in binary floating point is 0.30000000000000004.
        QCOMPARE(sum_text(), QStringLiteral("已选 2 个文件，价税合计 0.30 元"));
        select_rows({row_of("b.ofd")});
        QCOMPARE(sum_text(), QStringLiteral("已选 1 个文件，价税合计 0.20 元"));
        // A selection without any amount still shows a sum, 0.00; the label goes away for an empty
        // list, not for a missing amount.
        select_rows({row_of("c.ofd")});
        QCOMPARE(sum_text(), QStringLiteral("已选 1 个文件，价税合计 0.00 元（1 个无金额）"));
        select_rows({});
        QCOMPARE(sum_text(), QStringLiteral("共 3 个文件，价税合计 0.30 元（1 个无金额）"));

        // Sorted by total, as amounts (no amount first); the selection follows its rows.
        select_rows({row_of("b.ofd")});
        gui->list().file_tree()->sortByColumn(FileTreeModel::TOTAL, Qt::DescendingOrder);
        QCoreApplication::processEvents();
        // Descending gives b (0.20), a (0.10), c (none), and ascending turns this into c, a, b.
        // The sum below stays at b's 0.20, because the selection belongs to the file and not to
        // the row number.
        QCOMPARE(row_of("b.ofd"), 0);
        QCOMPARE(row_of("c.ofd"), 2);
        QCOMPARE(sum_text(), QStringLiteral("已选 1 个文件，价税合计 0.20 元"));
        gui->list().file_tree()->sortByColumn(FileTreeModel::TOTAL, Qt::AscendingOrder);
        QCoreApplication::processEvents();
        QCOMPARE(row_of("c.ofd"), 0);
        QCOMPARE(row_of("b.ofd"), 2);

        // Deleting rows takes their amounts out of the sum; the next row is then selected; an
        // empty list shows none.
        select_rows({row_of("a.ofd")});
        // The order at this point is c, a, b, so the row after the deleted a.ofd is b.ofd. A sum
        // of 0.00 would mean that the selection had moved up to c.ofd instead.
        gui->list()._on_delete_selected();
        QCoreApplication::processEvents();
        QCOMPARE(sum_text(), QStringLiteral("已选 1 个文件，价税合计 0.20 元"));
        select_rows({});
        QCOMPARE(sum_text(), QStringLiteral("共 2 个文件，价税合计 0.20 元（1 个无金额）"));
        // Clearing asks first, so its yes must be queued before the call.
        dialogs->yes_no_answers.push_back(true);
        gui->list()._on_clear_list();
        QCoreApplication::processEvents();
        QCOMPARE(sum_text(), QString());
    }

    // Sheet columns and CSV fields name the same things: A or 0 is the file, B or 1 the new name,
    // C or 2 the status, J or 9 the total, M or 12 the path. The first row is the heading in both,
    // so sheet row 3 is rows[2].
    void export_list_read_back_as_xlsx_and_csv() {
        // Nothing listed: a warning, no dialog.
        gui->exporter()._on_export_list();
        QCOMPARE(dialogs->shown.back().kind, QStringLiteral("warning"));
        QCOMPARE(dialogs->shown.back().text, QStringLiteral("请先添加要导出的文件！"));

        // The number begins with zeros on purpose: both the new name and the exported cell must
        // keep them.
        write_ofd(dir->filePath("a.ofd"), "00001111", "0.10");
        add_files({PDF_SAMPLE, dir->filePath("a.ofd")});
        QComboBox *combo = gui->rules().rule_combos()[0];
        combo->setCurrentIndex(combo->findText(QStringLiteral("发票号码")));
        // Setting the index from code does not emit activated(), which Qt keeps for a choice by
        // the user, so the signal is sent by hand.
        emit combo->activated(combo->currentIndex());
        QCoreApplication::processEvents();

        const QString xlsx = dir->filePath("清单.xlsx");
        // One export asks twice, first where to save and then what to do with the file, and both
        // answers must be waiting before it starts.
        dialogs->save_answers.push_back(xlsx);
        dialogs->choice_answers.push_back(0); // 打开文件
        gui->exporter()._on_export_list();
        // The choice dialog comes after the save dialog, so back() would give the choice; the save
        // dialog is looked up by its kind.
        const auto *save = dialogs->last_shown("save");
        QCOMPARE(save->title, QStringLiteral("导出清单"));
        QVERIFY(save->text.endsWith(QStringLiteral("Excel 工作簿 (*.xlsx);;CSV 文件 (*.csv)")));
        // Then the list is offered to be opened, or its folder.
        QCOMPARE(dialogs->shown.back().kind, QStringLiteral("choice"));
        // The queued answer is an index into these choices: 0 opened the file, as the next check
        // shows, and 1 opens its folder in the CSV part below.
        QCOMPARE(dialogs->last_choices, (QStringList{"打开文件", "打开所在文件夹", "关闭"}));
        QCOMPARE(dialogs->opened_files, QStringList{xlsx});
        QCOMPARE(gui->shell().status_label()->text(),
                 QStringLiteral("已导出 2 个文件的清单: %1").arg(QDir::toNativeSeparators(xlsx)));
        const auto sheet = test_support::read_xlsx(xlsx.toStdString());
        QCOMPARE(QString::fromStdString(sheet.cells.at("A2").value),
                 QStringLiteral("digital-normal-shenzhen-huichailv.pdf"));
        QCOMPARE(QString::fromStdString(sheet.cells.at("B2").value),
                 QStringLiteral("24957000000018626539.pdf"));
        QCOMPARE(QString::fromStdString(sheet.cells.at("C2").value), QStringLiteral("待处理"));
        QCOMPARE(sheet.cells.at("J2").value, std::string("2447.55"));
        // The cell holds a number and its two decimals come from the format. That is why 0.10 is
        // stored as 0.1 in J3 below.
        QCOMPARE(sheet.number_format("J2"), std::string("0.00"));
        QCOMPARE(QString::fromStdString(sheet.cells.at("B3").value),
                 QStringLiteral("00001111.ofd"));
        QCOMPARE(sheet.cells.at("F3").type, std::string("s")); // leading zeros kept as text
        QCOMPARE(sheet.cells.at("J3").value, std::string("0.1"));
        // A date is stored as the sheet's day count: 2024-01-01 is 45292, and 14 days later is
        // 45306.
        QCOMPARE(sheet.cells.at("G3").value, std::string("45306")); // 2024-01-15
        // Row 1 is the heading and rows 2 and 3 are the two files. A 合计 row would come in row 4
        // and must stay outside the range, or filtering would treat it as a file.
        QVERIFY(sheet.sheet_xml.find("<autoFilter ref=\"A1:O3\"/>") != std::string::npos);

        const QString csv = dir->filePath("清单.csv");
        dialogs->save_answers.push_back(csv);
        dialogs->choice_answers.push_back(1); // 打开所在文件夹
        gui->exporter()._on_export_list();
        QCOMPARE(dialogs->opened_folders, QStringList{QFileInfo(csv).absolutePath()});
        QFile file(csv);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const auto rows = test_support::parse_csv(file.readAll().toStdString());
        // The heading and two files: the CSV carries no 合计 row.
        QCOMPARE(rows.size(), std::size_t(3));
        QCOMPARE(QString::fromStdString(rows[2][0]), QStringLiteral("a.ofd"));
        QCOMPARE(QString::fromStdString(rows[2][1]), QStringLiteral("00001111.ofd"));
        // The CSV holds text, so both decimals are there, where the sheet has 0.1 and a format.
        QCOMPARE(QString::fromStdString(rows[2][9]), QStringLiteral("0.10"));
        QCOMPARE(QString::fromStdString(rows[2][12]), dir->filePath("a.ofd"));

        // A name typed without an extension becomes a workbook and never replaces a file the
        // dialog did not ask about.
        const QString bare = dir->filePath("清单");
        dialogs->save_answers.push_back(bare);
        gui->exporter()._on_export_list();
        QVERIFY(QFile::exists(bare + ".xlsx"));
        QFile::remove(bare + ".xlsx");
        {
            // The inner block closes the file at its end, so that its bytes are on disk before the
            // export meets it.
            QFile mine(bare + ".xlsx");
            QVERIFY(mine.open(QIODevice::WriteOnly));
            mine.write("mine");
        }
        dialogs->save_answers.push_back(bare);
        gui->exporter()._on_export_list();
        QCOMPARE(dialogs->shown.back().kind, QStringLiteral("warning"));
        QCOMPARE(dialogs->shown.back().title, QStringLiteral("导出失败"));
        QFile mine(bare + ".xlsx");
        QVERIFY(mine.open(QIODevice::ReadOnly));
        // The warning alone would not prove that the file was left as it was, so its bytes are
        // compared.
        QCOMPARE(mine.readAll(), QByteArray("mine"));

        // Cancelling the dialog writes nothing and keeps the status line.
        const QString status = gui->shell().status_label()->text();
        const int shown = static_cast<int>(dialogs->shown.size());
        gui->exporter()._on_export_list();
        // Exactly one more dialog, the save dialog itself: a cancel is followed neither by a
        // warning nor by the offer to open a file.
        QCOMPARE(static_cast<int>(dialogs->shown.size()), shown + 1);
        QCOMPARE(gui->shell().status_label()->text(), status);
    }

    // Watches two sets of names, those the view shows and those stored in the list for a run,
    // which may differ while the worker is busy. The checks made right after a choice must stay
    // ahead of the next QTRY_VERIFY, since that runs the event loop and lets the worker's names
    // arrive.
    void long_list_names_rows_in_view_at_once_and_the_rest_on_a_worker() {
        gui->naming().sync_naming_limit = 0; // every list counts as long
        QDir().mkpath(dir->filePath("in"));
        QFile::copy(PDF_SAMPLE, dir->filePath("in/x.pdf"));
        write_ofd(dir->filePath("in/y.ofd"), "00001111", "0.10");
        add_files({dir->filePath("in/x.pdf"), dir->filePath("in/y.ofd")});
        // Names from adding the files must be settled first, or the later checks could not tell
        // that pass from the one they start.
        QTRY_VERIFY(gui->naming().names_settled());
        // Reads the list itself, which changes when a pass ends; `shown` below reads the view,
        // which changes at once.
        const auto stored = [this] {
            QStringList names;
            for (const auto &item : gui->session().file_list.snapshot())
                names << QString::fromStdString(item.new_name);
            return names;
        };
        const auto shown = [this] {
            QStringList names;
            for (const QString &file : {QStringLiteral("x.pdf"), QStringLiteral("y.ofd")})
                names << gui->list()
                             .file_tree()
                             ->model()
                             ->index(row_of(file), FileTreeModel::NEW_NAME)
                             .data()
                             .toString();
            return names;
        };
        // No naming rule is picked yet, so the files keep their own names.
        QCOMPARE(stored(), (QStringList{"x.pdf", "y.ofd"}));
        const QStringList numbers{"24957000000018626539.pdf", "00001111.ofd"};

        // The key press (here a rule picked) names the preview line and the rows in view at
        // once; the names stored for the run come from the worker, for the same settings.
        choose_rule(0, QStringLiteral("发票号码"));
        QCOMPARE(gui->rules().preview_label()->text(), numbers[0]);
        QCOMPARE(shown(), numbers);
        // The view is already right but the pass is not over; the next line shows that the stored
        // names are still the old ones.
        QVERIFY(!gui->naming().names_settled());
        QCOMPARE(stored(), (QStringList{"x.pdf", "y.ofd"}));
        QTRY_VERIFY(gui->naming().names_settled());
        QCOMPARE(stored(), numbers);
        // The view has left its provisional names for the stored ones, and the user must see no
        // difference between the two.
        QVERIFY(!gui->session().file_model->names_provisional());
        QCOMPARE(shown(), numbers);

        // Settings changed while a pass runs: its names are dropped and the list is named
        // again with the settings shown.
        choose_rule(0, QStringLiteral("开票日期"));
        // Picked without waiting, so the pass begun for the date alone is out of date. Had its
        // names been kept, the list would hold 2024-05-17.pdf in place of 2024-05-17_2447.55.pdf.
        choose_rule(1, QStringLiteral("价税合计"));
        const QStringList dates{"2024-05-17_2447.55.pdf", "2024-01-15_0.10.ofd"};
        QCOMPARE(shown(), dates);
        QTRY_VERIFY(gui->naming().names_settled());
        QCOMPARE(stored(), dates);
        QCOMPARE(shown(), dates);

        // A run started before the worker is done takes the names shown, not older ones.
        choose_rule(1, QStringLiteral("无"));
        // Makes sure that the run really starts early: the stored names still end in the amount
        // here, while the view shows the date alone.
        QVERIFY(!gui->naming().names_settled());
        dialogs->yes_no_answers.push_back(true);
        gui->run()._on_start_rename();
        settle();
        QTRY_VERIFY(gui->naming().names_settled());
        QStringList files = QDir(dir->filePath("in")).entryList(QDir::Files, QDir::Name);
        // The run renames in place, so the folder holds just the new names. 2024-05-17_2447.55.pdf
        // here would mean that the run took the older stored name.
        QCOMPARE(files, (QStringList{"2024-01-15.ofd", "2024-05-17.pdf"}));
    }

    // The worker's plan has to do what naming at once does: number equal names, mark duplicates,
    // keep the view sorted and heed the save folder.
    void long_list_plan_from_the_worker_gives_counters_statuses_and_order() {
        gui->naming().sync_naming_limit = 0;
        QDir().mkpath(dir->filePath("in"));
        QDir().mkpath(dir->filePath("out"));
        QFile::copy(PDF_SAMPLE, dir->filePath("in/a.pdf"));
        QFile::copy(PDF_SAMPLE, dir->filePath("in/b.pdf")); // the same invoice twice
        {
            // Other bytes: a run copies one file of the same bytes only once.
            QFile other(dir->filePath("in/b.pdf"));
            // A line end after the PDF changes the file's hash but not the invoice read from it,
            // so both files still get the same number.
            QVERIFY(other.open(QIODevice::Append));
            other.write("\n");
        }
        add_files({dir->filePath("in/a.pdf"), dir->filePath("in/b.pdf")});
        QTRY_VERIFY(gui->naming().names_settled());
        // Sorted before a rule is picked, so that the names arriving from the worker have to move
        // the rows by themselves.
        gui->list().file_tree()->sortByColumn(FileTreeModel::NEW_NAME, Qt::DescendingOrder);
        const QString number = QStringLiteral("24957000000018626539");
        const auto stored = [this] {
            QStringList names;
            for (const auto &item : gui->session().file_list.snapshot())
                names << QString::fromStdString(item.new_name);
            return names;
        };
        const auto view = [this](int column) {
            QStringList texts;
            const QAbstractItemModel *model = gui->list().file_tree()->model();
            for (int r = 0; r < model->rowCount(); ++r)
                texts << model->index(r, column).data().toString();
            return texts;
        };

        choose_rule(0, QStringLiteral("发票号码"));
        QTRY_VERIFY(gui->naming().names_settled());
        // Counters follow the order of the list and not that of the view: a.pdf was added first
        // and keeps the plain name, b.pdf gets (1).
        QCOMPARE(stored(), (QStringList{number + ".pdf", number + "(1).pdf"}));
        // Which of "(" and "." sorts first depends on the collation, so the expected order is
        // worked out and not written down.
        const QStringList descending = test_support::in_collation_order(
            {number + "(1).pdf", number + ".pdf"}, Qt::DescendingOrder);
        QCOMPARE(view(FileTreeModel::NEW_NAME), descending);
        // Turns the expected new names back into the files they belong to, which proves that whole
        // rows moved and not just the text of one column.
        QCOMPARE(view(FileTreeModel::NAME),
                 test_support::mapped(descending,
                                      {{number + ".pdf", "a.pdf"}, {number + "(1).pdf", "b.pdf"}}));
        // b.pdf is the surplus copy of a.pdf's invoice.
        QCOMPARE(view(FileTreeModel::STATUS), (QStringList{"重复发票 +1", "待处理"}));

        // A save folder typed meanwhile: the plan counts what it holds.
        QFile taken(dir->filePath("out/" + number + ".pdf"));
        // An empty file is enough to hold the name. With number.pdf taken in the folder, a.pdf
        // must go to number(1).pdf.
        QVERIFY(taken.open(QIODevice::WriteOnly));
        taken.close();
        gui->rules().dir_entry()->setText(dir->filePath("out"));
        QTRY_VERIFY(gui->naming().names_settled());
        // A copy run copies one file of each invoice: b.pdf, the surplus copy, stays as it is.
        QCOMPARE(stored(), (QStringList{number + "(1).pdf", "b.pdf"}));
        const QStringList shown_names = view(FileTreeModel::NEW_NAME);
        // Compared as a set, because this check is about which names are shown and not about their
        // order.
        QCOMPARE(QSet<QString>(shown_names.begin(), shown_names.end()),
                 (QSet<QString>{number + "(1).pdf", "b.pdf"}));
        QVERIFY(view(FileTreeModel::STATUS).contains(QStringLiteral("重复发票")));
        // No row selected: the preview is of the first row shown.
        QCOMPARE(gui->rules().preview_label()->text(), shown_names.front());
    }

    // The window inserts an add's rows while it holds the list's lock, which the provisional
    // names of a long list take too: the insertion must not ask for one (a sorted list did, and
    // the window hung).
    void rows_added_to_sorted_rows_ask_for_no_provisional_name() {
        // A model on its own, with no window and no lock: a count of the calls for names shows the
        // mistake without hanging the test.
        FileTreeModel model;
        std::vector<FileListItem> entries(2);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            entries[i].id = i + 1;
            entries[i].name = entries[i].new_name = "f" + std::to_string(i) + ".pdf";
        }
        model.set_entries(entries);
        // The sort column must be NEW_NAME, since a provisional name is what such a sort would
        // want to compare.
        model.sort(FileTreeModel::NEW_NAME, Qt::DescendingOrder);
        bool inserting = false;
        int asked_while_inserting = 0;
        model.show_names_from([&](std::uint64_t id) {
            // The flag adds 1 while the second set_entries() runs and 0 otherwise, so calls made
            // for sorting or drawing outside it do not count.
            asked_while_inserting += inserting;
            return QStringLiteral("n%1.pdf").arg(id);
        });
        // Ids are 1 and 2, so the names given are n1.pdf and n2.pdf and descending order puts
        // n2.pdf first. This also shows that the model does use the function.
        QCOMPARE(model.index(0, FileTreeModel::NEW_NAME).data().toString(),
                 QStringLiteral("n2.pdf"));
        entries.emplace_back();
        // The first two entries keep their ids, so that the model is given one new row and not a
        // new list.
        entries.back().id = 3;
        entries.back().name = entries.back().new_name = "f2.pdf";
        inserting = true;
        model.set_entries(entries);
        inserting = false;
        QCOMPARE(asked_while_inserting, 0);
        QCOMPARE(model.rowCount(), 3);
        // The new row belongs on top by either name: f2.pdf comes above f1.pdf, and n3.pdf above
        // n2.pdf.
        QCOMPARE(model.index(0, FileTreeModel::NAME).data().toString(), QStringLiteral("f2.pdf"));
    }

    // The total column, the sum and the export hold the total with tax only: the amount
    // without tax, which a naming slot may fall back to, is never summed as a total.
    void total_column_shows_the_total_with_tax_only() {
        // The first file states its total, the second gives 100.00 + 6.00 = 106.00, and the third
        // has an amount without tax and no tax, so no total can be formed.
        const struct {
            const char *file;
            std::vector<std::pair<std::string, std::string>> items;
            const char *shown_total; // in the column and the export
        } cases[] = {
            {"with-total.ofd",
             {{"发票号码", "11111111"}, {"开票日期", "2024年01月15日"}, {"价税合计", "25254.62"}},
             "25254.62"},
            {"amount-and-tax.ofd",
             {{"发票号码", "22222222"},
              {"开票日期", "2024年01月15日"},
              {"合计金额", "100.00"},
              {"合计税额", "6.00"}},
             "106.00"},
            {"amount-only.ofd",
             {{"发票号码", "33333333"}, {"开票日期", "2024年01月15日"}, {"合计金额", "24519.05"}},
             ""},
        };
        QStringList files;
        for (const auto &c : cases) {
            write_ofd_items(dir->filePath(c.file), c.items);
            files << dir->filePath(c.file);
        }
        add_files(files);
        // Naming by 价税合计 brings out the difference: the third file gets a name from its amount
        // while its total column stays empty.
        choose_rule(0, QStringLiteral("价税合计"));
        for (const auto &c : cases) {
            const int row = row_of(c.file);
            const QModelIndex total =
                gui->list().file_tree()->model()->index(row, FileTreeModel::TOTAL);
            QCOMPARE(total.data().toString(), QString::fromUtf8(c.shown_total));
            const bool has_total = *c.shown_total != '\0';
            // A missing total must be an invalid value and not zero cents, so that the sum can
            // count the file as one without an amount.
            QCOMPARE(total.data(FileTreeModel::CENTS_ROLE).isValid(), has_total);
            const QModelIndex status =
                gui->list().file_tree()->model()->index(row, FileTreeModel::STATUS);
            // Falling back to the amount without tax is not silent: the row is marked 缺少字段
            // although it does get a name.
            QCOMPARE(status.data().toString(),
                     has_total ? QStringLiteral("待处理") : QStringLiteral("缺少字段"));
            if (!has_total) {
                QCOMPARE(total.data(Qt::ToolTipRole).toString(),
                         QStringLiteral("发票中未识别到价税合计，不计入合计"));
                QVERIFY(status.data(Qt::ToolTipRole)
                            .toString()
                            .contains(QStringLiteral("价税合计未识别，使用不含税金额")));
                // The name still takes the amount, as before, and says so.
                QCOMPARE(gui->list()
                             .file_tree()
                             ->model()
                             ->index(row, FileTreeModel::NEW_NAME)
                             .data()
                             .toString(),
                         QStringLiteral("24519.05.ofd"));
            }
        }
        // 25254.62 + 106.00 = 25360.62. Taking in the third file's 24519.05 would give 49879.67.
        QCOMPARE(sum_text(), QStringLiteral("共 3 个文件，价税合计 25360.62 元（1 个无金额）"));
        select_rows({row_of("amount-only.ofd"), row_of("with-total.ofd")});
        QCOMPARE(sum_text(), QStringLiteral("已选 2 个文件，价税合计 25254.62 元（1 个无金额）"));

        const QString csv = dir->filePath("list.csv");
        dialogs->save_answers.push_back(csv);
        gui->exporter()._on_export_list();
        QFile file(csv);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const auto rows = test_support::parse_csv(file.readAll().toStdString());
        // One heading and three files, with no 合计 row; the loop below can therefore treat each row
        // after the first as a file.
        QCOMPARE(rows.size(), std::size_t(4));
        for (std::size_t r = 1; r < rows.size(); ++r) {
            // Finds the case by file name, so the order of the export does not matter. The search
            // must succeed, as its result is used at once; the list holds just the files made from
            // `cases`.
            const auto &c = *std::find_if(std::begin(cases), std::end(cases),
                                          [&](const auto &k) { return rows[r][0] == k.file; });
            QCOMPARE(QString::fromStdString(rows[r][9]), QString::fromUtf8(c.shown_total));
        }
    }

    // A folder of the shared samples with a copy of each: the status line, the run's question
    // and the export's 合计 row give the same counts of invoices and copies and the same sum;
    // a copy run with the default copies one file of each invoice.
    void the_counts_agree_everywhere_and_a_copy_run_copies_one_of_each() {
        // Makes "in" as well as "copies", since mkpath() creates the missing parents.
        QDir().mkpath(dir->filePath("in/copies"));
        int files = 0;
        for (const QString &kind : {QStringLiteral("pdf"), QStringLiteral("ofd")}) {
            const QDir samples(SAMPLES + "/" + kind);
            for (const QString &name : samples.entryList({"*." + kind}, QDir::Files)) {
                QVERIFY(QFile::copy(samples.filePath(name), dir->filePath("in/" + name)));
                QVERIFY(QFile::copy(samples.filePath(name), dir->filePath("in/copies/" + name)));
                // Counts the sample and its copy, so `files` follows the samples folder and needs
                // no change when a sample is added.
                files += 2;
            }
        }
        choose_rule(0, QStringLiteral("发票号码"));
        dialogs->folder_answers.push_back(dir->filePath("in"));
        gui->adder()._on_add_folder();
        settle();
        // The counts depend on the duplicate marks, which come with the names, so naming must be
        // finished before the status line is read.
        gui->naming()._settle_names();
        const QString status = gui->shell().status_label()->text();
        // The groups are 1 files, 2 invoices, 3 the sum and 4 the copies. The pattern is not
        // anchored, because the status line may begin with the number of files just added.
        const QRegularExpression counts(QStringLiteral(
            "共 (\\d+) 个文件，(\\d+) 张发票，价税合计 ([\\d,.]+) 元；(\\d+) 个重复副本"));
        const QRegularExpressionMatch m = counts.match(status);
        QVERIFY2(m.hasMatch(), qPrintable(status));
        QCOMPARE(m.captured(1).toInt(), files);
        const int invoices = m.captured(2).toInt(), copies = m.captured(4).toInt();
        // A file is either the one that stands for its invoice or a surplus copy, so the two
        // counts must add up to the files.
        QCOMPARE(invoices + copies, files);
        // Half of the files are copies made above. The count may be higher, when two samples hold
        // the same invoice.
        QVERIFY2(copies >= files / 2, qPrintable(status));
        QCOMPARE(column(FileTreeModel::STATUS).filter(QStringLiteral("重复发票")).size(), copies);

        // The export's 合计 row: the same invoices, copies and sum.
        const QString xlsx = dir->filePath("清单.xlsx");
        dialogs->save_answers.push_back(xlsx);
        gui->exporter()._on_export_list();
        const auto sheet = test_support::read_xlsx(xlsx.toStdString());
        // The heading is row 1 and the files take rows 2 to files + 1, so the 合计 row is files + 2.
        const std::string total_row = std::to_string(files + 2);
        QCOMPARE(QString::fromStdString(sheet.cells.at("A" + total_row).value),
                 QStringLiteral("合计"));
        QCOMPARE(
            QString::fromStdString(sheet.cells.at("C" + total_row).value),
            QStringLiteral("%1 张发票（另有 %2 个重复副本，未计入）").arg(invoices).arg(copies));
        QCOMPARE(std::stod(sheet.cells.at("J" + total_row).value),
                 m.captured(3).remove(QLatin1Char(',')).toDouble());

        // The question of a copy run says the same, and the run copies one file of each.
        const QString out = dir->filePath("out");
        QDir().mkpath(out);
        // A save folder turns the run into a copy run, and with it the question gains the sentence
        // about copies that are left out.
        gui->rules().dir_entry()->setText(out);
        settle();
        gui->list().file_tree()->clearSelection();
        dialogs->yes_no_answers.push_back(true);
        gui->run()._on_start_rename();
        settle();
        const QString question = dialogs->last_shown("question")->text;
        // captured(0) is the whole matched text, so the question must repeat the counts and the
        // sum word for word.
        QVERIFY2(question.contains(m.captured(0)), qPrintable(question));
        QVERIFY2(question.contains(
                     QStringLiteral("每张发票只复制一份，%1 个重复副本不复制。").arg(copies)),
                 qPrintable(question));
        // The folder was made empty just above, so its files are those of this run: one for each
        // invoice and none for the copies.
        QCOMPARE(static_cast<int>(QDir(out).entryList(QDir::Files).size()), invoices);
    }

    // The duplicate count is the number of rows marked 重复发票, however the list was named
    // (at once or on a worker), in the status line and the run's question alike.
    void duplicate_count_equals_the_marked_rows() {
        QDir().mkpath(dir->filePath("in"));
        // The same number and total three times: one invoice with two surplus copies.
        for (const char *name : {"a.ofd", "b.ofd", "c.ofd"})
            write_ofd(dir->filePath(QStringLiteral("in/") + name), "44444444", "10.00");
        write_ofd(dir->filePath("in/d.ofd"), "55555555", "10.00");
        write_ofd(dir->filePath("in/e.ofd"), "55555555", "11.00"); // another total: not one
        choose_rule(0, QStringLiteral("发票号码"));
        // With five files a limit of 250 names at once and 0 uses the worker. The order goes from
        // one way to the other and back, with two worker rounds in a row, so that a count left
        // over from the round before would show.
        for (const std::size_t limit :
             {std::size_t(250), std::size_t(0), std::size_t(0), std::size_t(250)}) {
            gui->naming().sync_naming_limit = limit;
            // The first round has nothing to clear. A yes queued for it would be left over and
            // could answer the run's question below, which is meant to get a no.
            if (!gui->session().file_list.empty()) {
                dialogs->yes_no_answers.push_back(true);
                gui->list()._on_clear_list();
            }
            dialogs->folder_answers.push_back(dir->filePath("in"));
            gui->adder()._on_add_folder();
            settle();
            gui->naming()._settle_names();
            // a.ofd is the invoice, b.ofd and c.ofd its surplus copies.
            QCOMPARE(
                gui->shell().status_label()->text(),
                QStringLiteral(
                    "已添加 5 个文件；共 5 个文件，3 张发票，价税合计 31.00 元；2 个重复副本"));
            QCOMPARE(column(FileTreeModel::STATUS).filter(QStringLiteral("重复发票")).size(), 2);
            // Answered with no, so the files keep their names and the next round finds the same
            // folder.
            dialogs->yes_no_answers.push_back(false);
            gui->run()._on_start_rename();
            QVERIFY(dialogs->last_shown("question")
                        ->text.endsWith(QStringLiteral(
                            "注意：共 5 个文件，3 张发票，价税合计 31.00 元；2 个重复副本。")));
        }
    }

    // The export carries each row as the list shows it: in its order, with its status, the
    // reason, and the name the run will give (counters included).
    void export_carries_statuses_reasons_and_order_as_shown() {
        // The files are chosen to give four statuses: the dup pair 重复发票, no-date.ofd 缺少字段, the
        // unreadable files 未识别 and clash.ofd 名称冲突. The last comes about because the rules below
        // give clash.ofd the name 77777777_2024-01-15.ofd, which is already taken.
        QDir().mkpath(dir->filePath("in"));
        write_ofd(dir->filePath("in/dup1.ofd"), "66666666", "1.00");
        write_ofd(dir->filePath("in/dup2.ofd"), "66666666", "1.00");
        write_ofd(dir->filePath("in/clash.ofd"), "77777777", "2.00");
        write_ofd_items(dir->filePath("in/no-date.ofd"), {{"发票号码", "88888888"}});
        // Unreadable files: left alone, one of them holding the name clash.ofd would get.
        for (const char *name : {"in/junk.pdf", "in/77777777_2024-01-15.ofd"}) {
            QFile junk(dir->filePath(name));
            QVERIFY(junk.open(QIODevice::WriteOnly));
            junk.write("not an invoice");
        }
        dialogs->folder_answers.push_back(dir->filePath("in"));
        gui->adder()._on_add_folder();
        settle();
        choose_rule(0, QStringLiteral("发票号码"));
        choose_rule(1, QStringLiteral("开票日期"));
        // Sorted away from the order in which the files were added, so that an export in list
        // order would not pass for one in the view's order.
        gui->list().file_tree()->sortByColumn(FileTreeModel::NAME, Qt::DescendingOrder);
        QCoreApplication::processEvents();
        const QStringList statuses = column(FileTreeModel::STATUS);
        // Each status must occur at least once, or the comparison of rows below would say nothing
        // about it.
        for (const QString &expected : {QStringLiteral("重复发票"), QStringLiteral("缺少字段"),
                                        QStringLiteral("未识别"), QStringLiteral("名称冲突")})
            QVERIFY2(statuses.join(',').contains(expected), qPrintable(statuses.join(',')));

        const QString csv = dir->filePath("list.csv");
        dialogs->save_answers.push_back(csv);
        gui->exporter()._on_export_list();
        QFile file(csv);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const auto rows = test_support::parse_csv(file.readAll().toStdString());
        QCOMPARE(rows.size(), std::size_t(gui->session().file_model->rowCount() + 1));
        QCOMPARE(QString::fromStdString(rows[0][13]), QStringLiteral("说明"));
        // Row r of the view is line r + 1 of the file, after the heading. Comparing by place, and
        // not by name, is what checks the order.
        for (int r = 0; r < gui->session().file_model->rowCount(); ++r) {
            const auto &row = rows[static_cast<std::size_t>(r + 1)];
            const QAbstractItemModel *view = gui->list().file_tree()->model();
            QCOMPARE(QString::fromStdString(row[0]),
                     view->index(r, FileTreeModel::NAME).data().toString());
            QCOMPARE(QString::fromStdString(row[1]),
                     view->index(r, FileTreeModel::NEW_NAME).data().toString());
            QCOMPARE(QString::fromStdString(row[2]), statuses[r]);
            // 说明 must be the status tooltip word for word, since the reason is not visible in the
            // list otherwise.
            QCOMPARE(QString::fromStdString(row[13]),
                     view->index(r, FileTreeModel::STATUS).data(Qt::ToolTipRole).toString());
        }
    }

    void export_button_in_the_button_row() {
        QCOMPARE(gui->exporter().export_btn()->text(), QStringLiteral("导出清单"));
        // An empty path is a cancelled dialog, so the click leads to the save dialog and no file
        // is written.
        dialogs->save_answers.push_back(QString());
        add_files({PDF_SAMPLE});
        QTest::mouseClick(gui->exporter().export_btn(), Qt::LeftButton);
        // The save dialog is the last one shown, which proves both that the click reached the
        // export and that the cancel led to nothing more.
        QCOMPARE(dialogs->shown.back().kind, QStringLiteral("save"));
    }
};

// Written out in place of Qt Test's own main macro, so that the program's styles are applied
// before a window is made. The application object must come first, as widgets and styles need it.
int main(int argc, char **argv) {
    QApplication app(argc, argv);
    invoice_renamer_gui::apply_styles(app);
    AccountantViewTest test;
    // The result is 0 when the slots pass, and becomes the exit code that a test runner looks at.
    return QTest::qExec(&test, argc, argv);
}

#include "accountant_view_test.moc"
