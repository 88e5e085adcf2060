// The window's desktop habits, driven by Qt Test on the offscreen platform: sorting, drag and
// drop, paths given at start, the rows' context menu, the details view and the keyboard.
#include "collation_order.h"
#include "dispatch.h"
#include "file_tree_model.h"
#include "gui_main.h"
#include "preview_label.h"
#include "styles.h"
#include "window_fixture.h"
#include "window_parts.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QUrl>
#include <memory>

using invoice_renamer_gui::FileTreeModel;
using invoice_renamer_gui::InvoiceRenamerGUI;

namespace {

// The status lines expected further down hold these samples' totals: PDF_SAMPLE and OFD_SAMPLE
// come to 905.98 together and all three to 3,353.53, so PDF_SAMPLE_2 accounts for 2,447.55.
// Putting another invoice in place of one of them means working out those sums anew.
const QString PDF_SAMPLE = SAMPLES + "/pdf/old-normal-chengdu-jd.pdf";
const QString PDF_SAMPLE_2 = SAMPLES + "/pdf/digital-normal-shenzhen-huichailv.pdf";
const QString OFD_SAMPLE = SAMPLES + "/ofd/hangzhou-consulting.ofd";

// The caller owns the returned object. Drag and drop events only borrow their mime data, so it
// must live until the last event that carries it has been handled.
QMimeData *urls_of(const QStringList &paths) {
    auto *mime = new QMimeData;
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls << QUrl::fromLocalFile(path);
    mime->setUrls(urls);
    return mime;
}

} // namespace

// Each private slot is one test, run by Qt Test between init() and cleanup(), so each starts from
// a freshly started window. The tests work through the fixture's gui, root and dialogs: answers
// are queued in dialogs before the action that asks for them, and settle() comes before the
// results of work that goes on after its handler has returned. The helpers take rows as shown at
// that moment, not places in file_list. As the class is declared in a .cpp file, its moc output
// has to be included at the end.
class HabitsTest : public WindowFixture {
    Q_OBJECT

private:
    // Closes the window as the user would and starts the program again.
    void restart() {
        // Widgets taken from gui before this belong to the closed window, so ask gui for them
        // again afterwards and carry over plain values only.
        close_window();
        open_window();
    }

    // The old selection is cleared once and each row is then added to it, so {0, 2} leaves two
    // rows selected; clearing with each select would leave only the last. An empty list just
    // clears. The view's current index is not set here, so a test that needs the keyboard to act
    // on a row sets it as well.
    void select_rows(std::initializer_list<int> rows) {
        auto *selection = gui->list().file_tree()->selectionModel();
        selection->clearSelection();
        for (int row : rows)
            selection->select(gui->session().file_model->index(row, 0),
                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    // Keyboard focus and shortcuts need an active window, and sizes and row positions need one
    // that has been laid out, so both states are waited for. A failed QVERIFY returns from this
    // helper only: the failure is recorded, but the calling test goes on.
    void show_active() {
        root->show();
        QVERIFY(QTest::qWaitForWindowExposed(root.get()));
        root->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(root.get()));
    }

    // Clicks the middle of the heading, away from its edges, where a press would start a resize.
    // The position is in viewport coordinates and the header's viewport takes the mouse events: a
    // section that starts at 250 and is 180 wide is clicked at 250 + 90 = 340.
    void click_heading(int section) {
        QHeaderView *header = gui->list().file_tree()->header();
        const int x = header->sectionViewportPosition(section) + header->sectionSize(section) / 2;
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
    }

    // Drags the paths over the list and drops them there, as from a file manager.
    bool drop_on_list(const QStringList &paths) {
        // The events go to the viewport, the part of a scrolling view that receives drags.
        QWidget *viewport = gui->list().file_tree()->viewport();
        std::unique_ptr<QMimeData> mime(urls_of(paths));
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, mime.get(), Qt::LeftButton, {});
        QApplication::sendEvent(viewport, &enter);
        // A widget that refuses the drag as it enters is never offered the drop, so the helper
        // stops here too and reports the refusal.
        if (!enter.isAccepted())
            return false;
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, mime.get(), Qt::LeftButton, {});
        QApplication::sendEvent(viewport, &drop);
        // The drop only starts the add, so the rows and the status line are ready for checking
        // after this.
        settle();
        return drop.isAccepted();
    }

    // The point is in the viewport's coordinates, the ones that both _create_row_menu() and mouse
    // events sent to the viewport use.
    QPoint row_point(int row) const {
        return gui->list()
            .file_tree()
            ->visualRect(gui->session().file_model->index(row, 0))
            .center();
    }

    QAction *menu_action(QMenu *menu, const QString &text) const {
        // The text must match exactly, dots and access keys included. Null means that the menu has
        // no such action, and the caller has to check for it.
        for (QAction *action : menu->actions())
            if (action->text() == text)
                return action;
        return nullptr;
    }

    // Triggers `text` in the context menu of the row, as a right-click there would offer it.
    void trigger_row_action(int row, const QString &text) {
        // The menu is built but never popped up, since a popped-up menu would wait for the user.
        // Building it already settles the selection: a row outside the selection becomes the only
        // one selected, while a row inside it keeps the others. The action therefore works on
        // several rows if select_rows() chose them beforehand.
        std::unique_ptr<QMenu> menu(gui->list()._create_row_menu(row_point(row)));
        QVERIFY(menu);
        QAction *action = menu_action(menu.get(), text);
        QVERIFY2(action, qPrintable(text));
        action->trigger();
    }

private slots:
    // A failure here makes Qt Test skip the test's body; cleanup() still runs.
    void init() { QVERIFY(start()); }
    void cleanup() { finish(); }

    void sorting_follows_the_headings_and_is_stable() {
        show_active();
        // The names are picked for their sorting: b10 against B9 tells numbers from digits and
        // checks that case is ignored, and the two Chinese names are added in the reverse of their
        // pinyin order. The list order is unlike both sorted orders, so an ignored click would
        // show.
        add_files({copy_file(PDF_SAMPLE, path("in"), "b10.pdf"),
                   copy_file(PDF_SAMPLE, path("in"), "B9.pdf"),
                   copy_file(OFD_SAMPLE, path("in"), "张.ofd"),
                   copy_file(PDF_SAMPLE_2, path("in"), "a.pdf"),
                   copy_file(PDF_SAMPLE_2, path("in"), "李.pdf")});
        const QStringList listed = {"b10.pdf", "B9.pdf", "张.ofd", "a.pdf", "李.pdf"};
        QCOMPARE(column(0), listed);
        // -1 is Qt's value for no section: before the first click no heading carries the arrow.
        QCOMPARE(gui->list().file_tree()->header()->sortIndicatorSection(), -1);

        // The Chinese collation: Chinese first, in pinyin order (li before zhang), then Latin
        // letters with case ignored and numbers in names compared as numbers.
        click_heading(0);
        QCOMPARE(gui->session().file_model->sort_order(), Qt::AscendingOrder);
        using test_support::in_collation_order;
        QCOMPARE(column(0), in_collation_order({"李.pdf", "张.ofd", "a.pdf", "B9.pdf", "b10.pdf"}));
        // The second click on the same heading turns the order round. No two names are equal, so
        // the result is the exact reverse.
        click_heading(0);
        QCOMPARE(column(0), in_collation_order({"b10.pdf", "B9.pdf", "a.pdf", "张.ofd", "李.pdf"},
                                               Qt::DescendingOrder));
        // Equal keys keep the list order, whichever the direction.
        click_heading(1);
        QCOMPARE(column(0), listed);
        click_heading(1);
        // Stability shows in the descending order: reversing the ascending result would put 李.pdf
        // first here instead of b10.pdf.
        QCOMPARE(column(0), listed);
        click_heading(1); // a third click: list order again
        // A sort column of -1 in the model means list order, as at the start.
        QCOMPARE(gui->session().file_model->sort_column(), -1);
        QCOMPARE(column(0), listed);

        // Sorted by new name, the rows follow the names as they change; the selection follows
        // its entry; tags still lead to the entries. Without rules no row has a new name.
        click_heading(2);
        QCOMPARE(column(0), listed);
        select_rows({3}); // a.pdf
        // The sort by column 2 is still on from the click above, so the change of rule has to sort
        // the rows again without another click.
        choose_rule(0, QStringLiteral("自定义内容"));
        gui->rules().custom_entries()[0]->setText(QStringLiteral("X"));
        // Equal names get counters in list order, as the run will give them.
        const QStringList new_names =
            in_collation_order({"X.ofd", "X.pdf", "X(1).pdf", "X(2).pdf", "X(3).pdf"});
        // Leads from each new name back to the file that gets it. The four PDFs all want X.pdf:
        // b10.pdf is first in the list and takes it plain, then B9.pdf, a.pdf and 李.pdf get (1),
        // (2) and (3). 张.ofd has no rival for X.ofd because its extension differs.
        const QMap<QString, QString> named = {{"X.ofd", "张.ofd"},
                                              {"X.pdf", "b10.pdf"},
                                              {"X(1).pdf", "B9.pdf"},
                                              {"X(2).pdf", "a.pdf"},
                                              {"X(3).pdf", "李.pdf"}};
        QCOMPARE(column(2), new_names);
        QCOMPARE(column(0), test_support::mapped(new_names, named));
        const QModelIndexList selected = gui->list().file_tree()->selectionModel()->selectedRows();
        QCOMPARE(selected.size(), 1);
        QCOMPARE(selected.front().data().toString(), QStringLiteral("a.pdf"));
        // Qt::UserRole holds the entry's place in file_list as text. a.pdf was added fourth, so
        // its tag stays "3" in whatever row the sorting puts it.
        QCOMPARE(selected.front().data(Qt::UserRole).toString(), QStringLiteral("3"));
        // The deletion has to find the entry through its tag while the rows are sorted. The
        // expected order is the earlier one with a.pdf taken out.
        gui->list()._on_delete_selected();
        QStringList left = test_support::mapped(new_names, named);
        left.removeAll(QStringLiteral("a.pdf"));
        QCOMPARE(column(0), left);
        QCOMPARE(gui->session().file_list.size(), std::size_t(4));
    }

    void names_show_in_full_in_tooltips_and_columns_resize() {
        // Each of the 60 characters takes three bytes in UTF-8, so with the extension the name has
        // 184 bytes, under the limit of 255 that common file systems set. A longer name could not
        // be created there.
        const QString long_name = QString(60, QChar(u'长')) + ".pdf";
        add_files({copy_file(PDF_SAMPLE, path("in"), long_name)});
        // The name in full, with the folder it is in.
        QCOMPARE(gui->session().file_model->index(0, 0).data(Qt::ToolTipRole).toString(),
                 QDir::toNativeSeparators(path("in/" + long_name)));
        choose_rule(0, QStringLiteral("自定义内容"));
        // The custom text is the file's own name without its extension, so the new name equals
        // long_name. This tooltip is the bare name, without a folder.
        gui->rules().custom_entries()[0]->setText(QString(60, QChar(u'长')));
        QCOMPARE(gui->session().file_model->index(0, 2).data(Qt::ToolTipRole).toString(),
                 long_name);
        QHeaderView *header = gui->list().file_tree()->header();
        // Interactive is the mode in which the user can drag a column's edge; stretched or fitted
        // columns would not allow it.
        for (int section = 0; section < header->count(); ++section)
            QCOMPARE(header->sectionResizeMode(section), QHeaderView::Interactive);
    }

    void settings_are_restored_after_a_restart() {
        show_active();
        choose_rule(0, QStringLiteral("发票号码"));
        choose_rule(1, QStringLiteral("自定义内容"));
        gui->rules().custom_entries()[1]->setText(QStringLiteral("报销"));
        // setText() sends no key event, so the Shift click adds one, as typing would, and leaves
        // the text as it is.
        QTest::keyClick(gui->rules().custom_entries()[1], Qt::Key_Shift);
        gui->rules().separator_entry()->setText(QStringLiteral("-"));
        QTest::keyClick(gui->rules().separator_entry(), Qt::Key_Shift);
        gui->rules().dir_entry()->setText(path("out"));
        root->resize(1000, 650);
        // The new window size has to reach the splitter before its panes are set, or the later
        // layout would share out the width again.
        QCoreApplication::processEvents();
        gui->shell().paned()->setSizes({600, 376});
        QCoreApplication::processEvents();
        // The sizes are read back instead of trusting the numbers asked for, because a splitter
        // fits them to the room it has and to its panes' minimum widths.
        const QList<int> panes = gui->shell().paned()->sizes();
        // 180 differs from the default of 250, so a width that was not restored would be noticed.
        gui->list().file_tree()->header()->resizeSection(0, 180);
        click_heading(2);
        // The first click sorts ascending and this one descending, so the direction has to be
        // restored along with the column.
        click_heading(2);
        copy_file(PDF_SAMPLE, path("in"), "a.pdf");
        // Adding through the folder dialog gives the program a folder to remember; it is compared
        // with start_folder() after the restart.
        dialogs->folder_answers.push_back(path("in"));
        gui->adder()._on_add_folder();
        settle();

        restart();
        // The window has to be shown again before its size and panes are compared, as they are
        // settled by the layout.
        show_active();
        QCOMPARE(gui->rules().rule_combos()[0]->currentText(), QStringLiteral("发票号码"));
        QCOMPARE(gui->rules().rule_combos()[1]->currentText(), QStringLiteral("自定义内容"));
        QCOMPARE(gui->rules().rule_combos()[2]->currentText(), QStringLiteral("无"));
        QCOMPARE(gui->rules().custom_entries()[1]->text(), QStringLiteral("报销"));
        // A custom text box is open only beside a rule of custom text: the second rule is one, the
        // first is not.
        QVERIFY(gui->rules().custom_entries()[1]->isEnabled());
        QVERIFY(!gui->rules().custom_entries()[0]->isEnabled());
        using rename_engine::RenameRule;
        using rename_engine::RuleField;
        // The engine is checked as well as the widgets, since boxes filled in without telling the
        // engine would look right and still name files wrongly. The third rule is an empty
        // RenameRule, which the combo box shows as 无.
        QVERIFY(gui->session().engine.rules()[0] == (RenameRule{RuleField::INVOICE_NUMBER, {}}));
        QVERIFY(gui->session().engine.rules()[1] == (RenameRule{RuleField::CUSTOM, "报销"}));
        QVERIFY(gui->session().engine.rules()[2] == RenameRule{});
        QCOMPARE(gui->rules().separator_entry()->text(), QStringLiteral("-"));
        QCOMPARE(gui->session().engine.separator(), std::string("-"));
        QCOMPARE(gui->rules().dir_entry()->text(), path("out"));
        QCOMPARE(root->size(), QSize(1000, 650));
        QCOMPARE(gui->shell().paned()->sizes(), panes);
        QCOMPARE(gui->list().file_tree()->header()->sectionSize(0), 180);
        QCOMPARE(gui->list().file_tree()->header()->sortIndicatorSection(), 2);
        QCOMPARE(gui->session().file_model->sort_column(), 2);
        QCOMPARE(gui->session().file_model->sort_order(), Qt::DescendingOrder);
        QCOMPARE(dialogs->start_folder(), path("in"));

        // The restored rules name what is added next.
        add_files({path("in/a.pdf")});
        // The expected name is put together from a separate parse of the same file: the invoice
        // number, the restored separator "-", the custom text and the extension.
        const auto record = invoice_parser::parse_invoice(path("in/a.pdf").toStdString());
        QCOMPARE(column(2), QStringList({QString::fromStdString(record.invoice_number) +
                                         QStringLiteral("-报销.pdf")}));
    }

    void a_first_start_keeps_the_defaults_and_bad_settings_are_ignored() {
        // These values are the baseline: the same ones must come back below, after a start from
        // unusable settings.
        QCOMPARE(root->size(), QSize(1100, 700));
        QCOMPARE(gui->rules().separator_entry()->text(), QStringLiteral("_"));
        QCOMPARE(gui->list().file_tree()->header()->sectionSize(0), 250);
        QCOMPARE(gui->session().file_model->sort_column(), -1);
        QVERIFY(dialogs->start_folder().isEmpty());
        // The window has to be gone before the settings are written by hand, or its own saving
        // could overwrite them. gui goes first because it works on widgets that belong to root.
        gui.reset();
        root.reset();
        {
            // The block ends this object before the next window opens; QSettings writes its
            // pending changes when it is destroyed.
            QSettings settings(QSettings::IniFormat, QSettings::UserScope,
                               QStringLiteral("zazirov"), QStringLiteral("invoice_renamer"));
            // An unknown field comes before a valid one: the first must fall back to 无 while the
            // second keeps its place, neither dropped nor moved up.
            settings.setValue("rules/fields", QStringList({"没有这一项", "开票日期"}));
            // There is no column 99, so the list has to stay unsorted. The widths below are no
            // number and a negative one, and the geometry is not in Qt's format; each must leave
            // the default in place.
            settings.setValue("list/sort_column", 99);
            settings.setValue("list/column_widths", QVariantList({"x", -5}));
            settings.setValue("window/geometry", QByteArray("garbage"));
        }
        open_window();
        QCOMPARE(gui->rules().rule_combos()[0]->currentText(), QStringLiteral("无"));
        QCOMPARE(gui->rules().rule_combos()[1]->currentText(), QStringLiteral("开票日期"));
        QCOMPARE(gui->session().file_model->sort_column(), -1);
        QCOMPARE(gui->list().file_tree()->header()->sectionSize(0), 250);
        QCOMPARE(root->size(), QSize(1100, 700));
    }

    // While files are being added, the run, the export and 清空列表 wait: never a run over
    // half a list.
    void run_export_and_clear_wait_while_files_are_added() {
        add_files({copy_file(PDF_SAMPLE, path("in"), "a.pdf")});
        // With one file listed and a rule chosen the buttons have work to do, so a disabled button
        // below is down to the add in progress.
        choose_rule(0, QStringLiteral("发票号码"));
        dialogs->file_answers.push_back({copy_file(PDF_SAMPLE_2, path("in"), "b.pdf")});
        gui->adder()._on_add_files(); // the add's end is still to come
        for (QPushButton *button :
             {gui->run().rename_btn(), gui->exporter().export_btn(), gui->list().clear_btn()}) {
            QVERIFY2(!button->isEnabled(), qPrintable(button->text()));
            QCOMPARE(button->toolTip(), QStringLiteral("正在添加文件…"));
        }
        // A disabled button stops clicks but not a direct call, so the handlers have to refuse by
        // themselves. The count of dialogs shows that they asked and reported nothing.
        const std::size_t shown = dialogs->shown.size();
        gui->run()._on_start_rename(); // as Ctrl+R would
        gui->exporter()._on_export_list();
        gui->list()._on_clear_list();
        QCOMPARE(dialogs->shown.size(), shown);
        settle();
        for (QPushButton *button :
             {gui->run().rename_btn(), gui->exporter().export_btn(), gui->list().clear_btn()}) {
            QVERIFY2(button->isEnabled(), qPrintable(button->text()));
            QVERIFY(button->toolTip() != QStringLiteral("正在添加文件…"));
        }
        // Answering no keeps the run from starting; only the question matters. Its count of 2
        // shows that a.pdf survived the clear called during the add and that b.pdf has arrived.
        dialogs->yes_no_answers.push_back(false);
        gui->run()._on_start_rename();
        QCOMPARE(dialogs->last_shown("question")->text,
                 QStringLiteral("确定要对 2 个文件进行重命名吗？"));
    }

    // Settings are written shortly after they change, not only at a clean close: a program
    // that is killed keeps them.
    void settings_are_saved_when_they_change() {
        // The shorter delay spares the test the usual wait before the settings are written.
        gui->settings().settings_save_delay = std::chrono::milliseconds(10);
        choose_rule(0, QStringLiteral("开票日期"));
        gui->rules().separator_entry()->setText(QStringLiteral("#"));
        // The window stays open, as a killed program's would: the file already holds them.
        const auto saved = [](const QString &key) {
            return QSettings(QSettings::IniFormat, QSettings::UserScope, "zazirov",
                             "invoice_renamer")
                .value(key);
        };
        // The save comes from a timer, so this keeps the event loop running and tries again until
        // the value is there or the time is up. The rule was changed before the separator and can
        // then be checked at once.
        QTRY_COMPARE(saved("rules/separator").toString(), QStringLiteral("#"));
        // value(0) gives an empty string for an empty list, so missing settings fail the
        // comparison instead of reading past the end.
        QCOMPARE(saved("rules/fields").toStringList().value(0), QStringLiteral("开票日期"));
    }

    // The preview line shows the selected row, else the first file read, and which file.
    void preview_shows_the_selected_row_or_the_first_recognised() {
        QFile junk(path("in/0-junk.pdf"));
        QDir().mkpath(path("in"));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write("not an invoice");
        junk.close();
        // The junk file is row 0 on purpose: the default preview has to pass over it and take row
        // 1, the first file that was read as an invoice.
        add_files({path("in/0-junk.pdf"), copy_file(PDF_SAMPLE, path("in"), "a.pdf"),
                   copy_file(PDF_SAMPLE_2, path("in"), "b.pdf")});
        QCOMPARE(gui->rules().preview_label()->text(), QStringLiteral("请在右侧选择命名规则"));
        choose_rule(0, QStringLiteral("发票号码"));
        const QStringList names = column(FileTreeModel::NEW_NAME);
        const auto *source = gui->rules().preview_source_label();
        QCOMPARE(gui->rules().preview_label()->text(), names[1]);
        QCOMPARE(source->text(), QStringLiteral("预览文件：a.pdf"));
        // Each step changes the preview: from row 1, the default, to 2, then 0, then 1. A selected
        // row is shown even if it was not recognised, as row 0 was not.
        for (const int row : {2, 0, 1}) {
            select_rows({row});
            QCoreApplication::processEvents();
            QCOMPARE(gui->rules().preview_label()->text(), names[row]);
            QCOMPARE(source->text(), QStringLiteral("预览文件：%1").arg(column(0)[row]));
        }
        // Without a selection the preview goes back to the first recognised file.
        select_rows({});
        QCoreApplication::processEvents();
        QCOMPARE(gui->rules().preview_label()->text(), names[1]);

        // Sorted, the first file read is the first shown: it was the first added, from the
        // middle of the list.
        gui->list().file_tree()->sortByColumn(FileTreeModel::NAME, Qt::DescendingOrder);
        select_rows({});
        QCoreApplication::processEvents();
        QCOMPARE(column(0), QStringList({"b.pdf", "a.pdf", "0-junk.pdf"}));
        QCOMPARE(source->text(), QStringLiteral("预览文件：b.pdf"));
        QCOMPARE(gui->rules().preview_label()->text(), column(FileTreeModel::NEW_NAME)[0]);
    }

    // A 文件 menu before 编辑 with the adding, the export, the register of filed invoices and
    // 退出, their keys beside them (重建归档记录 shows only for a damaged register);
    // the buttons' tooltips give their keys; Enter on a row opens its details.
    void file_menu_tooltips_and_enter_on_a_row() {
        show_active();
        const QList<QAction *> menus = root->menuBar()->actions();
        // Each with its access key: Alt+F, Alt+E, Alt+H.
        QCOMPARE(menus.front()->text(), QStringLiteral("文件(&F)"));
        QCOMPARE(menus[1]->text(), QStringLiteral("编辑(&E)"));
        QCOMPARE(menus.back()->text(), QStringLiteral("帮助(&H)"));
        QCOMPARE(menus.back()->menu()->actions().size(), 2);
        QStringList items;
        // Separators and hidden actions are passed over, so the list holds what the user would
        // see. An action without a shortcut leaves just the space after its text, hence the
        // trailing space in the expected 清除归档记录 entry.
        for (QAction *action : menus.front()->menu()->actions())
            if (!action->isSeparator() && action->isVisible())
                items << action->text() + " " + action->shortcut().toString();
        QCOMPARE(items, QStringList({"添加文件... Ctrl+O", "添加文件夹... Ctrl+Shift+O",
                                     "导出清单... Ctrl+E", "归档记录... Ctrl+H", "清除归档记录... ",
                                     "退出 Ctrl+Q"}));
        const std::pair<QPushButton *, QString> tips[] = {
            {gui->list().add_file_btn(), "Ctrl+O"},
            {gui->list().add_folder_btn(), "Ctrl+Shift+O"},
            {gui->exporter().export_btn(), "Ctrl+E"},
            {gui->list().delete_btn(), "Delete"},
            {gui->run().rename_btn(), "Ctrl+R"}};
        // The tooltip may say more than the key, so it only has to contain it.
        for (const auto &[button, key] : tips)
            QVERIFY2(button->toolTip().contains(key), qPrintable(button->toolTip()));

        add_files({copy_file(PDF_SAMPLE, path("in"), "a.pdf")});
        gui->list().file_tree()->setFocus();
        select_rows({0});
        // Return acts on the view's current index, which select_rows() does not set.
        gui->list().file_tree()->setCurrentIndex(gui->session().file_model->index(0, 0));
        QTest::keyClick(gui->list().file_tree(), Qt::Key_Return);
        QCoreApplication::processEvents();
        auto *details = root->findChild<QDialog *>(QStringLiteral("details_dialog"));
        QVERIFY(details);
        QVERIFY(details->windowTitle().contains(QStringLiteral("a.pdf")));
    }

    // At its minimum size every control of the window is whole; where a small screen forces
    // the window lower still, the window scrolls instead of cutting words off.
    void every_control_is_whole_at_the_minimum_size() {
        show_active();
        const QSize minimum = root->minimumSize();
        QVERIFY(minimum.width() >= 900 && minimum.height() >= 600);
        // Returns the names of visible buttons, combo boxes and fields that are smaller than their
        // own minimum size hint, so that a failed comparison says which are cut. It is called once
        // for each window size, after the layout has been brought up to date.
        const auto cut_controls = [this] {
            QStringList cut;
            for (QWidget *control : root->findChildren<QWidget *>()) {
                if (!control->isVisible() ||
                    !(qobject_cast<QPushButton *>(control) || qobject_cast<QComboBox *>(control) ||
                      qobject_cast<QLineEdit *>(control)))
                    continue;
                const QSize hint = control->minimumSizeHint();
                if (control->width() < hint.width() || control->height() < hint.height())
                    cut << control->objectName() + ":" + control->property("text").toString();
            }
            return cut;
        };
        root->resize(minimum);
        QCoreApplication::processEvents();
        QCOMPARE(cut_controls(), QStringList());
        auto *area = root->findChild<QScrollArea *>(QStringLiteral("window_scroll"));
        QVERIFY(area);
        // A maximum of 0 means there is nowhere to scroll: at the minimum size the content fits
        // the width.
        QCOMPARE(area->horizontalScrollBar()->maximum(), 0);
        // Lifting the limit is what allows the next size; otherwise resize() would stop at the
        // window's minimum of at least 900 by 600.
        root->setMinimumSize(0, 0);
        root->resize(640, 480);
        QCoreApplication::processEvents();
        QCOMPARE(cut_controls(), QStringList());
        // At 640 wide the controls keep their full size and the scroll range takes up the
        // difference, so both this and the empty list of cut controls must hold.
        QVERIFY(area->horizontalScrollBar()->maximum() > 0);
        area->ensureWidgetVisible(gui->run().rename_btn());
    }

    void a_low_window_scrolls_the_rule_pane() {
        show_active();
        auto *area = root->findChild<QScrollArea *>(QStringLiteral("right_scroll"));
        QVERIFY(area);
        QCOMPARE(area->widget()->objectName(), QStringLiteral("right_panel"));
        // At the window's minimum size, and lower still where a small screen forces it.
        for (const int height : {600, 420}) {
            root->setMinimumSize(0, 0);
            root->resize(900, height);
            QCoreApplication::processEvents();
            const int needed = area->widget()->minimumSizeHint().height();
            const int shown = area->viewport()->height();
            // The bar is expected exactly when the pane needs more height than is shown. Whether
            // that is so at 600 depends on fonts and style, so the test compares the two
            // conditions and assumes neither.
            QCOMPARE(area->verticalScrollBar()->maximum() > 0, needed > shown);
            area->ensureWidgetVisible(gui->run().rename_btn());
            QCoreApplication::processEvents();
            // The button's rectangle is moved into the viewport's coordinates, so that contains()
            // checks that the whole button, not just a corner, has been scrolled into sight.
            const QRect button(gui->run().rename_btn()->mapTo(area->viewport(), QPoint(0, 0)),
                               gui->run().rename_btn()->size());
            QVERIFY2(
                area->viewport()->rect().contains(button),
                qPrintable(
                    QStringLiteral("%1: %2 in %3").arg(height).arg(button.bottom()).arg(shown)));
        }
        // The pane keeps its width: fields are never cut off sideways.
        QVERIFY(area->width() >= area->widget()->minimumSizeHint().width());
    }

    void dropped_files_and_folders_are_added() {
        show_active();
        QWidget *viewport = gui->list().file_tree()->viewport();
        auto *hint = viewport->findChild<QLabel *>(QStringLiteral("drop_hint"));
        QVERIFY(hint);
        QCOMPARE(hint->text(), QStringLiteral("拖放发票文件或文件夹到此处"));
        QVERIFY(hint->isVisible());

        const QString single = copy_file(PDF_SAMPLE, path("in"), "one.pdf");
        copy_file(PDF_SAMPLE_2, path("tree"), "two.pdf");
        copy_file(OFD_SAMPLE, path("tree/sub"), "three.ofd");
        // The folder exists by now thanks to the copies above; opening a file would not create it.
        // The text file stays empty and is there to be counted as skipped.
        QFile(path("tree/notes.txt")).open(QIODevice::WriteOnly);

        // Web links are refused; local files and folders are taken.
        std::unique_ptr<QMimeData> web(new QMimeData);
        web->setUrls({QUrl(QStringLiteral("https://example.org/a.pdf"))});
        QDragEnterEvent refused(QPoint(10, 10), Qt::CopyAction, web.get(), Qt::LeftButton, {});
        QApplication::sendEvent(viewport, &refused);
        QVERIFY(!refused.isAccepted());

        // An accepted drop of one file and one folder; the folder is searched down into tree/sub.
        QVERIFY(drop_on_list({single, path("tree")}));
        QStringList names = column(0);
        // The file was dropped first and so comes first. The order in which a folder's files are
        // found is not relied on, so the other two names are sorted before they are compared.
        QCOMPARE(names.takeFirst(), QStringLiteral("one.pdf"));
        names.sort();
        QCOMPARE(names, QStringList({"three.ofd", "two.pdf"}));
        QCOMPARE(gui->shell().status_label()->text(),
                 QStringLiteral("已添加 3 个文件；共 3 个文件，3 张发票，价税合计 3,353.53 元；"
                                "跳过 1 个非发票文件：notes.txt"));
        QVERIFY(!hint->isVisible());

        // The same drop again adds nothing, by the add buttons' rules.
        QVERIFY(drop_on_list({single, path("tree")}));
        QCOMPARE(gui->session().file_list.size(), std::size_t(3));
        QCOMPARE(gui->shell().status_label()->text(),
                 QStringLiteral(
                     "未添加新文件（可能已存在或格式不支持）；跳过 1 个非发票文件：notes.txt"));
    }

    void paths_given_at_start_are_added() {
        const QString file = copy_file(OFD_SAMPLE, path("in"), "a.ofd");
        copy_file(PDF_SAMPLE, path("folder/sub"), "b.pdf");
        // The list is a whole command line. The program's own path and the missing file must not
        // become rows, while the folder is searched through to folder/sub, which leaves a.ofd and
        // b.pdf.
        gui->adder()._add_paths(
            invoice_renamer_gui::start_paths({QStringLiteral("/opt/zazirov/invoice_renamer"), file,
                                              path("folder"), path("missing.pdf")}));
        settle();
        QCOMPARE(column(0), QStringList({"a.ofd", "b.pdf"}));
        QCOMPARE(gui->shell().status_label()->text(),
                 QStringLiteral("已添加 2 个文件；共 2 个文件，2 张发票，价税合计 905.98 元"));

        // A folder without invoices says so and starts nothing.
        QDir().mkpath(path("empty"));
        // No settle() is needed here: with nothing to read, the message is there when the call
        // returns.
        gui->adder()._add_paths({path("empty")});
        QCOMPARE(gui->shell().status_label()->text(), QStringLiteral("未找到发票文件"));
        QVERIFY(invoice_renamer_gui::start_paths({QStringLiteral("prog")}).isEmpty());
    }

    void rows_appear_in_batches_while_the_progress_shows() {
        root->show();
        QVERIFY(QTest::qWaitForWindowExposed(root.get()));
        QVERIFY(!gui->shell().progress_bar()->isVisible());
        QVERIFY(!gui->shell().cancel_btn()->isVisible());
        QStringList paths;
        // Even numbers are copies of the OFD and odd ones of the PDF, from f0.ofd to f11.pdf.
        // Twelve files thus hold 2 different invoices, and the status line at the end counts 12 -
        // 2 = 10 duplicates.
        for (int i = 0; i < 12; ++i)
            paths << copy_file(i % 2 ? PDF_SAMPLE : OFD_SAMPLE, path("in"),
                               QStringLiteral("f%1.%2").arg(i).arg(i % 2 ? "pdf" : "ofd"));
        struct Seen {
            int rows;
            bool bar;
            int value;
            int maximum;
            QString status;
        };
        std::vector<Seen> seen;
        // Notes what the window shows at the very moment rows arrive, since by the time settle()
        // returns the progress bar is hidden again.
        const auto shown = [&] {
            seen.push_back(
                {gui->session().file_model->rowCount(), gui->shell().progress_bar()->isVisible(),
                 gui->shell().progress_bar()->value(), gui->shell().progress_bar()->maximum(),
                 gui->shell().status_label()->text()});
            // A row selected while the add runs stays selected as more rows come in.
            if (seen.size() == 1)
                gui->list().file_tree()->selectionModel()->select(
                    gui->session().file_model->index(0, 0),
                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        };
        // The first batch fills the empty list; the next ones are inserted after it.
        connect(gui->session().file_model, &QAbstractItemModel::modelReset, this, shown);
        connect(gui->session().file_model, &QAbstractItemModel::rowsInserted, this, shown);
        // With no pause between batches the rows are shown as soon as they are ready. With a
        // longer interval a quick add could arrive as one batch, and the test needs several.
        gui->adder().add_batch_interval = std::chrono::milliseconds(0);
        dialogs->file_answers.push_back(paths);
        gui->adder()._on_add_files();
        QVERIFY(gui->shell().progress_bar()->isVisible());
        QVERIFY(gui->shell().cancel_btn()->isVisible());
        settle();

        // Several batches, each one shown while the add still runs, in list order.
        QVERIFY2(seen.size() > 1, qPrintable(QString::number(seen.size())));
        for (std::size_t i = 0; i < seen.size(); ++i) {
            QVERIFY(seen[i].bar);
            QCOMPARE(seen[i].maximum, 12);
            // The bar may run ahead of the list, since files already read can be waiting for the
            // next batch, but it must never fall behind it.
            QVERIFY(seen[i].value >= seen[i].rows);
            QCOMPARE(seen[i].status, QStringLiteral("正在添加 12 个文件，请稍后..."));
            if (i > 0)
                QVERIFY(seen[i].rows > seen[i - 1].rows);
        }
        QCOMPARE(seen.back().rows, 12);
        QCOMPARE(column(0).first(), QStringLiteral("f0.ofd"));
        QCOMPARE(column(0).last(), QStringLiteral("f11.pdf"));
        // The row was selected when the first batch came in. Later batches have to be inserted,
        // because a model reset would clear the selection.
        const QModelIndexList selected = gui->list().file_tree()->selectionModel()->selectedRows();
        QCOMPARE(selected.size(), 1);
        QCOMPARE(selected.front().data().toString(), QStringLiteral("f0.ofd"));
        // Copies of a few invoices; without rules no run would touch them, so none is marked.
        QCOMPARE(
            gui->shell().status_label()->text(),
            QStringLiteral(
                "已添加 12 个文件；共 12 个文件，2 张发票，价税合计 905.98 元；10 个重复副本"));
        QVERIFY(!gui->shell().progress_bar()->isVisible());
        QVERIFY(!gui->shell().cancel_btn()->isVisible());
    }

    void cancel_stops_the_add_with_the_rows_shown() {
        root->show();
        QVERIFY(QTest::qWaitForWindowExposed(root.get()));
        QStringList paths;
        for (int i = 0; i < 40; ++i)
            paths << copy_file(PDF_SAMPLE, path("in"), QStringLiteral("f%1.pdf").arg(i));
        // -1 stands for not cancelled yet, so that only the first batch with rows clicks the
        // button.
        int shown_at_cancel = -1;
        // The first batch fills the empty list with a model reset, so this signal is enough to
        // catch it. The click is made inside the signal, before the add can take any more rows,
        // and the status line must answer at once.
        connect(gui->session().file_model, &QAbstractItemModel::modelReset, this, [&] {
            if (shown_at_cancel < 0 && gui->session().file_model->rowCount() > 0) {
                shown_at_cancel = gui->session().file_model->rowCount();
                QTest::mouseClick(gui->shell().cancel_btn(), Qt::LeftButton);
                QCOMPARE(gui->shell().status_label()->text(), QStringLiteral("正在取消..."));
            }
        });
        gui->adder().add_batch_interval = std::chrono::milliseconds(0);
        dialogs->file_answers.push_back(paths);
        gui->adder()._on_add_files();
        // Rows are taken on this thread: wait for the first, then let the rest come.
        QTRY_VERIFY_WITH_TIMEOUT(shown_at_cancel > 0, 60000);
        settle();
        QVERIFY(shown_at_cancel < 40);
        // Nothing may be added after the click: the count noted inside the signal is the final
        // one.
        QCOMPARE(gui->session().file_model->rowCount(), shown_at_cancel);
        QCOMPARE(gui->shell().status_label()->text(),
                 QStringLiteral("已取消添加，已添加 %1 个文件").arg(shown_at_cancel));
        QVERIFY(!gui->shell().progress_bar()->isVisible());

        // The next add runs whole again.
        add_files(paths);
        QCOMPARE(gui->session().file_model->rowCount(), 40);
    }

    void cancel_stops_the_run_before_the_next_file() {
        QStringList paths;
        // 2 << 20 is 2,097,152 bytes for each file, so that copying takes some time and the cancel
        // has something to interrupt.
        QByteArray content(2 << 20, 'x');
        QDir().mkpath(path("in"));
        for (int i = 0; i < 6; ++i) {
            QFile file(path(QStringLiteral("in/f%1.pdf").arg(i)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Bytes of its own: a run copies one file of the same bytes once.
            content[0] = static_cast<char>('a' + i);
            file.write(content);
            paths << file.fileName();
        }
        add_files(paths);
        // Taken as read invoices, so that the run copies them.
        gui->session().file_list.locked([](auto &items) {
            for (auto &item : items)
                item.recognised = true;
        });
        QDir().mkpath(path("out"));
        gui->rules().dir_entry()->setText(path("out"));
        dialogs->yes_no_answers.push_back(true);
        gui->run()._on_start_rename();
        // This test never shows the window, so isVisible() would be false whatever happens.
        // isVisibleTo(root) tells whether the bar would be seen if root were.
        QVERIFY(gui->shell().progress_bar()->isVisibleTo(root.get()));
        QCOMPARE(gui->shell().progress_bar()->maximum(), 6);
        gui->shell()._on_cancel();
        settle();
        // How many files get through before the cancel depends on timing, so the copies are
        // counted in the folder and the expected texts follow from that. With 2 copied, 6 - 2 = 4
        // rows must still be waiting.
        const int copied = static_cast<int>(QDir(path("out")).entryList(QDir::Files).size());
        QCOMPARE(gui->shell().status_label()->text(),
                 QStringLiteral("已取消复制（成功 %1 个，未识别 0 个，失败 0 个）").arg(copied));
        QCOMPARE(column(1).count(QStringLiteral("待处理")), 6 - copied);
        QVERIFY(!gui->shell().progress_bar()->isVisibleTo(root.get()));
        QVERIFY(gui->run().rename_btn()->isEnabled());
    }

    void the_row_menu_acts_on_its_rows() {
        show_active();
        add_files({copy_file(PDF_SAMPLE, path("in"), "a.pdf"),
                   copy_file(PDF_SAMPLE_2, path("in"), "b.pdf"),
                   copy_file(OFD_SAMPLE, path("in/deeper"), "c.ofd")});
        choose_rule(0, QStringLiteral("发票号码"));
        const QStringList numbers = column(2);

        // Right-click on an empty place: no menu. On a row: the five actions.
        QVERIFY(!gui->list()._create_row_menu(
            QPoint(5, gui->list().file_tree()->viewport()->height() - 2)));
        // Row 2 is c.ofd, the one in a folder of its own, so the folder opened later cannot be
        // mistaken for that of the other two.
        std::unique_ptr<QMenu> menu(gui->list()._create_row_menu(row_point(2)));
        QVERIFY(menu);
        QStringList texts;
        for (QAction *action : menu->actions())
            if (!action->isSeparator())
                texts << action->text();
        QCOMPARE(texts, QStringList({"打开文件", "打开所在文件夹", "复制新文件名", "从列表中删除",
                                     "重新识别"}));
        // The row right-clicked is selected alone.
        QCOMPARE(gui->list().file_tree()->selectionModel()->selectedRows().size(), 1);
        menu.reset();

        trigger_row_action(2, QStringLiteral("打开文件"));
        QCOMPARE(dialogs->opened_files, QStringList({path("in/deeper/c.ofd")}));
        trigger_row_action(2, QStringLiteral("打开所在文件夹"));
        QCOMPARE(dialogs->opened_folders, QStringList({path("in/deeper")}));

        // With two rows selected, a right-click on one of them keeps both.
        select_rows({0, 2});
        trigger_row_action(0, QStringLiteral("复制新文件名"));
        // The names come one to a line in row order, and row 1, which was not selected, is left
        // out.
        QCOMPARE(QGuiApplication::clipboard()->text(), numbers[0] + "\n" + numbers[2]);
        QCOMPARE(gui->shell().status_label()->text(), QStringLiteral("已复制 2 个新文件名"));

        // Parsing again forgets what was read before; a key press alone does not.
        gui->session().file_list.locked([](std::vector<invoice_renamer_gui::FileListItem> &items) {
            for (auto &item : items) {
                item.record.invoice_number = "99";
                item.field_parts = {};
            }
        });
        // Typing a character and deleting it leaves the separator as it was but has the names
        // worked out again, still from the records.
        QTest::keyClicks(gui->rules().separator_entry(), QStringLiteral("-"));
        QTest::keyClick(gui->rules().separator_entry(), Qt::Key_Backspace);
        QCOMPARE(column(2), QStringList({"99.pdf", "99(1).pdf", "99.ofd"})); // one folder, one name
        select_rows({1});
        trigger_row_action(1, QStringLiteral("重新识别"));
        // Only the selected row returns to its true number; the others keep 99, so the action has
        // not read the whole list again.
        QCOMPARE(column(2), QStringList({"99.pdf", numbers[1], "99.ofd"}));
        QCOMPARE(gui->shell().status_label()->text(), QStringLiteral("已重新识别 1 个文件"));

        select_rows({0, 1});
        // Rows 0 and 1 go together, which makes c.ofd row 0 for the steps that follow.
        trigger_row_action(1, QStringLiteral("从列表中删除"));
        QCOMPARE(column(0), QStringList({"c.ofd"}));

        // A file or folder gone since: said in the status line, nothing opened.
        QDir(path("in/deeper")).removeRecursively();
        trigger_row_action(0, QStringLiteral("打开文件"));
        QCOMPARE(gui->shell().status_label()->text(),
                 QStringLiteral("找不到文件: %1")
                     .arg(QDir::toNativeSeparators(path("in/deeper/c.ofd"))));
        trigger_row_action(0, QStringLiteral("打开所在文件夹"));
        // Still the one entry from the successful opening above: the missing file was not passed
        // on.
        QCOMPARE(dialogs->opened_files.size(), 1);
        // Wine keeps a folder that the window's watcher holds open (Windows marks it for
        // deletion): where it is still there, opening it is right.
        if (QFileInfo::exists(path("in/deeper")))
            return;
        QCOMPARE(
            gui->shell().status_label()->text(),
            QStringLiteral("找不到文件夹: %1").arg(QDir::toNativeSeparators(path("in/deeper"))));
        QCOMPARE(dialogs->opened_folders.size(), 1);
    }

    void a_double_click_shows_the_details() {
        show_active();
        const QString file = copy_file(PDF_SAMPLE, path("in"), "a.pdf");
        // a.pdf goes in second, so that the double-click on row 1 cannot pass by showing the first
        // row.
        add_files({copy_file(PDF_SAMPLE_2, path("in"), "b.pdf"), file});
        const invoice_parser::InvoiceData record =
            invoice_parser::parse_invoice(file.toStdString());
        // Makes sure that the sample yields a seller, so that the comparison below is not just
        // between two texts for an unrecognised field.
        QVERIFY(!record.seller_name.empty());

        QWidget *viewport = gui->list().file_tree()->viewport();
        QTest::mouseClick(viewport, Qt::LeftButton, {}, row_point(1));
        QTest::mouseDClick(viewport, Qt::LeftButton, {}, row_point(1));
        QCoreApplication::processEvents();
        auto *details = root->findChild<QDialog *>(QStringLiteral("details_dialog"));
        QVERIFY(details);
        QVERIFY(details->isVisible());
        QVERIFY(details->windowTitle().contains(QStringLiteral("a.pdf")));
        // A line of text, or the box of a field the user may correct.
        const auto value = [details](const char *label) {
            if (auto *box = details->findChild<QLineEdit *>(QStringLiteral("edit:") +
                                                            QString::fromUtf8(label)))
                return box->text().isEmpty() ? QStringLiteral("（未识别）") : box->text();
            auto *field =
                details->findChild<QLabel *>(QStringLiteral("detail:") + QString::fromUtf8(label));
            return field ? field->text() : QStringLiteral("<none>");
        };
        // Puts an empty value into the dialog's own words, so that fields which the sample lacks
        // can be compared in the same way.
        const auto shown = [](const std::string &text) {
            return text.empty() ? QStringLiteral("（未识别）") : QString::fromStdString(text);
        };
        QCOMPARE(value("销售方名称"), shown(record.seller_name));
        QCOMPARE(value("购买方名称"), shown(invoice_parser::printed_buyer(record)));
        QCOMPARE(value("发票号码"), shown(record.invoice_number));
        QCOMPARE(value("开票日期"), shown(record.invoice_date));
        QCOMPARE(value("金额"), shown(record.amount));
        QCOMPARE(value("税额"), shown(record.tax_amount));
        QCOMPARE(value("价税合计"), shown(record.total_amount));
        QCOMPARE(value("备注"), shown(record.remark));
        QCOMPARE(value("开票人"), shown(record.issuer));
        QCOMPARE(value("文件路径"), file);
        QCOMPARE(value("状态"), QStringLiteral("已是目标名称")); // no rule chosen: nothing to do

        auto *open = details->findChild<QPushButton *>(QStringLiteral("details_open_file"));
        QCOMPARE(open->text(), QStringLiteral("打开文件"));
        QTest::mouseClick(open, Qt::LeftButton);
        QCOMPARE(dialogs->opened_files, QStringList({file}));
        QVERIFY(dialogs->opened_folders.isEmpty()); // the folder moved to the context menu

        // A right-button double-click shows nothing more.
        details->close();
        QCoreApplication::processEvents();
        QTest::mouseDClick(viewport, Qt::RightButton, {}, row_point(0));
        QCoreApplication::processEvents();
        QVERIFY(!root->findChild<QDialog *>(QStringLiteral("details_dialog")));
    }

    void shortcuts_reach_their_actions() {
        show_active();
        const QString a = copy_file(PDF_SAMPLE, path("in"), "a.pdf");
        const QString b = copy_file(PDF_SAMPLE_2, path("in"), "b.pdf");

        dialogs->file_answers.push_back({a});
        QTest::keyClick(root.get(), Qt::Key_O, Qt::ControlModifier);
        settle();
        QCOMPARE(dialogs->shown.back().title, QStringLiteral("选择发票文件"));
        QCOMPARE(column(0), QStringList({"a.pdf"}));

        // The folder holds both files, but a.pdf is already in the list, so just b.pdf is added.
        dialogs->folder_answers.push_back(path("in"));
        QTest::keyClick(root.get(), Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
        settle();
        QCOMPARE(dialogs->shown.back().title, QStringLiteral("选择文件夹"));
        QCOMPARE(column(0), QStringList({"a.pdf", "b.pdf"}));

        choose_rule(0, QStringLiteral("发票号码"));
        // The answer no stops the run after its question, which leaves the list as it is for the
        // Delete key below.
        dialogs->yes_no_answers.push_back(false);
        QTest::keyClick(root.get(), Qt::Key_R, Qt::ControlModifier);
        QCOMPARE(dialogs->shown.back().kind, QStringLiteral("question"));
        QCOMPARE(dialogs->shown.back().text, QStringLiteral("确定要对 2 个文件进行重命名吗？"));

        // Delete works in the list, and only there (in a field it deletes text).
        gui->list().file_tree()->setFocus();
        select_rows({0});
        QTest::keyClick(gui->list().file_tree(), Qt::Key_Delete);
        QCOMPARE(column(0), QStringList({"b.pdf"}));
        select_rows({0});
        gui->rules().separator_entry()->setFocus();
        // Delete takes the character after the cursor, so from position 0 it removes the default
        // "_" and leaves the field empty. The row stays selected all the while, so a Delete that
        // reached the list would remove b.pdf.
        gui->rules().separator_entry()->setCursorPosition(0);
        QTest::keyClick(gui->rules().separator_entry(), Qt::Key_Delete);
        QCOMPARE(gui->rules().separator_entry()->text(), QString());
        QCOMPARE(column(0), QStringList({"b.pdf"}));

        QTest::keyClick(root.get(), Qt::Key_F1);
        auto *help = root->findChild<QDialog *>(QStringLiteral("instruction_dialog"));
        QVERIFY(help);
        QVERIFY(help->isVisible());
    }

    void enter_clicks_the_focused_button() {
        show_active();
        gui->list().add_file_btn()->setFocus();
        // No answer is queued for either dialog; that they were asked for is enough. Key_Return
        // here and Key_Enter below are the main key and the one on the number pad, and both must
        // work.
        QTest::keyClick(gui->list().add_file_btn(), Qt::Key_Return);
        QCOMPARE(dialogs->shown.size(), std::size_t(1));
        QCOMPARE(dialogs->shown.back().title, QStringLiteral("选择发票文件"));
        gui->rules().browse_btn()->setFocus();
        QTest::keyClick(gui->rules().browse_btn(), Qt::Key_Enter);
        QCOMPARE(dialogs->shown.back().title, QStringLiteral("选择保存目录"));
        // Enter in a field stays there.
        gui->rules().separator_entry()->setFocus();
        QTest::keyClick(gui->rules().separator_entry(), Qt::Key_Return);
        // The count is still the two dialogs from the buttons, so Enter in the field opened no
        // third.
        QCOMPARE(dialogs->shown.size(), std::size_t(2));
    }

    void every_control_shows_a_focus_mark() {
        show_active();
        QList<QWidget *> controls = {
            gui->list().add_file_btn(), gui->list().add_folder_btn(),   gui->list().clear_btn(),
            gui->list().delete_btn(),   gui->rules().rule_combos()[0],  gui->rules().browse_btn(),
            gui->run().rename_btn(),    gui->rules().separator_entry(), gui->rules().dir_entry()};
        // No rule of custom text is chosen, so this box is disabled, and a disabled widget cannot
        // take the focus.
        gui->rules().custom_entries()[0]->setEnabled(true);
        controls << gui->rules().custom_entries()[0];
        for (QWidget *control : controls) {
            // The focus goes to the list first, so that the plain picture is taken without the
            // mark even if the control had the focus before.
            gui->list().file_tree()->setFocus();
            QCoreApplication::processEvents();
            const QSize size = control->size();
            const QImage plain = control->grab().toImage();
            // Tab is given as the reason because styles may draw the mark only when the focus came
            // by keyboard.
            control->setFocus(Qt::TabFocusReason);
            QCoreApplication::processEvents();
            QVERIFY2(control->hasFocus(), qPrintable(control->objectName()));
            const QImage focused = control->grab().toImage();
            // Compares the two pictures of the control pixel by pixel, so a mark of any kind
            // counts, as long as it is drawn within the control itself.
            QVERIFY2(plain != focused, control->metaObject()->className());
            QCOMPARE(control->size(), size); // the mark does not move the layout
        }
    }
};

// The styles have to be applied before a test opens a window, as the focus marks and control sizes
// are checked with them. A QApplication must exist before any widget is made. The exit code is the
// one from qExec(), which is 0 when no test failed.
int main(int argc, char **argv) {
    QApplication app(argc, argv);
    invoice_renamer_gui::apply_styles(app);
    HabitsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "habits_test.moc"
