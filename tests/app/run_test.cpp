// The window's run as the user meets it: names that follow the fields however they change, the
// statuses and tooltips before and after a run, the save folder question, clashes, duplicates,
// undo. Drives the real widgets on the offscreen platform, with scripted answers to dialogs.
#include "colors.h"
#include "file_tree_model.h"
#include "gui_main.h"
#include "journal.h"
#include "ofd_fixture.h"
#include "preview_label.h"
#include "styles.h"
#include "window_fixture.h"
#include "window_parts.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <memory>

using invoice_renamer_gui::Colors;
using invoice_renamer_gui::FileTreeModel;
using invoice_renamer_gui::InvoiceRenamerGUI;

namespace {

// SAMPLES is an inline constant that the fixture header defines earlier in this file, so it is
// initialised before the three paths built from it.
const QString PDF_SAMPLE = SAMPLES + "/pdf/old-normal-chengdu-jd.pdf";
const QString PDF_SAMPLE_2 = SAMPLES + "/pdf/digital-normal-shenzhen-huichailv.pdf";
const QString RAILWAY = SAMPLES + "/pdf/railway-wuxidong-suzhoubei.pdf";

// Makes the parent folders, so a test may name a file in a folder that does not exist yet. An
// existing file is emptied first, which is how a test replaces the content of a copy. A file that
// cannot be opened ends the whole program, since the test would go on with a wrong setup. The path
// comes back for use in the same expression.
QString write_file(const QString &path, const QByteArray &content) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    file.write(content);
    return path;
}

// A file that cannot be opened and an empty file both give an empty array.
QByteArray read_file(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sorted by character code, which the expected lists rely on: "X(1).pdf" comes before "X.pdf"
// because "(" is lower than ".", and "X.pdf" before "random.pdf" because capitals are lower than
// small letters. A folder that does not exist gives an empty list.
QStringList files_in(const QString &folder) {
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

// The action of a line edit's own context menu whose text starts so ("&Paste", "&Undo": the
// test installs no translation).
QAction *menu_action(QMenu *menu, const char *text) {
    // Compared by its beginning, because Qt may append the shortcut to the text after a tab.
    for (QAction *action : menu->actions())
        if (action->text().startsWith(QLatin1String(text)))
            return action;
    return nullptr;
}

} // namespace

class RunTest : public WindowFixture {
    Q_OBJECT

private:
    // Undo reads the journal on a worker, asks, then acts on another worker.
    void settle_undo() {
        for (int i = 0; i < 3; ++i)
            settle();
    }

    void custom_rule(const QString &text) {
        choose_rule(0, QStringLiteral("自定义内容"));
        gui->rules().custom_entries()[0]->setText(text);
    }

    QString tooltip(int row) const {
        return gui->session().file_model->index(row, 1).data(Qt::ToolTipRole).toString();
    }

    QColor colour(int row) const {
        return gui->session().file_model->index(row, 1).data(Qt::ForegroundRole).value<QColor>();
    }

private slots:
    // When the temporary folder cannot be made, start returns false and the test is not run.
    void init() { QVERIFY(start()); }
    void cleanup() { finish(); }

    // Paste and undo from the field's own menu, an input method, setText: the names follow,
    // and the run writes exactly what the fields show.
    void edits_reach_the_names_however_they_are_made() {
        add_files({copy_file(PDF_SAMPLE, path("in"), "a.pdf")});
        choose_rule(0, QStringLiteral("自定义内容"));
        QLineEdit *field = gui->rules().custom_entries()[0];

        QApplication::clipboard()->setText(QStringLiteral("报销"));
        std::unique_ptr<QMenu> menu(field->createStandardContextMenu());
        QAction *paste = menu_action(menu.get(), "&Paste");
        QVERIFY(paste);
        paste->trigger();
        QCOMPARE(field->text(), QStringLiteral("报销"));
        QCOMPARE(column(2), QStringList({"报销.pdf"}));

        menu.reset(field->createStandardContextMenu());
        QAction *undo = menu_action(menu.get(), "&Undo");
        QVERIFY(undo);
        undo->trigger();
        QCOMPARE(field->text(), QString());
        QCOMPARE(column(2), QStringList({"a.pdf"}));

        QInputMethodEvent commit;
        commit.setCommitString(QStringLiteral("差旅"));
        QApplication::sendEvent(field, &commit);
        QCOMPARE(column(2), QStringList({"差旅.pdf"}));

        field->setText(QStringLiteral("最终"));
        gui->rules().separator_entry()->setText(QStringLiteral("-"));
        choose_rule(1, QStringLiteral("自定义内容"));
        gui->rules().custom_entries()[1]->setText(QStringLiteral("X"));
        QCOMPARE(gui->rules().preview_label()->text(), QStringLiteral("最终-X.pdf"));
        start_run_and_settle();
        QCOMPARE(files_in(path("in")), QStringList({"最终-X.pdf"}));
    }

    void slash_separator_gives_valid_names() {
        add_files({copy_file(PDF_SAMPLE, path("in"), "a.pdf")});
        choose_rule(0, QStringLiteral("开票日期"));
        choose_rule(1, QStringLiteral("价税合计"));
        QTest::keyClick(gui->rules().separator_entry(), Qt::Key_Backspace);
        QTest::keyClicks(gui->rules().separator_entry(), QStringLiteral("/"));
        const QString name = column(2).front();
        QVERIFY2(name.contains(QStringLiteral("／")) && !name.contains('/'), qPrintable(name));
        start_run_and_settle();
        QCOMPARE(files_in(path("in")), QStringList({name}));
        QCOMPARE(column(1), QStringList({"已完成"}));
    }

    void unreadable_file_is_marked_and_left_alone() {
        QByteArray noise;
        for (int i = 0; i < 4096; ++i)
            noise += static_cast<char>((i * 7919 + 13) % 256);
        const QString random = write_file(path("in/random.pdf"), noise);
        add_files({random, copy_file(PDF_SAMPLE, path("in"), "a.pdf")});
        custom_rule(QStringLiteral("X"));
        QCOMPARE(column(1), QStringList({"未识别", "待处理"}));
        QCOMPARE(column(2), QStringList({"random.pdf", "X.pdf"}));
        QCOMPARE(colour(0), QColor("#757575"));
        QVERIFY(tooltip(0).startsWith(QStringLiteral("未能读取任何发票信息")));
        start_run_and_settle();
        QCOMPARE(read_file(random), noise);
        QCOMPARE(files_in(path("in")), QStringList({"X.pdf", "random.pdf"}));
        QCOMPARE(column(1), QStringList({"未识别", "已完成"}));
        QCOMPARE(gui->shell().status_label()->text(),
                 QStringLiteral("完成！成功 1 个，未识别 1 个，失败 0 个"));
        QCOMPARE(dialogs->last_shown("info")->text,
                 QStringLiteral("重命名完成！\n成功 1 个，未识别 1 个，失败 0 个"));
    }

    // A start with nothing that can be done but files that cannot said 没有需要处理的文件 beside
    // 失败 1 个, as if a run had failed: it says that nothing can be done, and where to look.
    void nothing_that_can_be_done_is_not_nothing_to_do() {
        const QString a = copy_file(PDF_SAMPLE, path("in"), "a.pdf");
        const QString b = copy_file(PDF_SAMPLE_2, path("in"), "b.pdf");
        add_files({a, b});
        choose_rule(0, QStringLiteral("发票号码"));
        start_run_and_settle();
        QFile::remove(path("in/11221570.pdf"));
        const int questions = dialogs->count_shown("question");
        gui->run()._on_start_rename();
        settle();
        QCOMPARE(dialogs->count_shown("question"), questions);
        QCOMPARE(column(1), QStringList({"文件已不存在", "已是目标名称"}));
        QCOMPARE(
            gui->shell().status_label()->text(),
            QStringLiteral("没有可以处理的文件：1 个无法处理（原因见状态列），已是目标名称 1 个"));
    }

    void missing_field_is_marked_with_its_name() {
        // This ticket yields a date but no seller name.
        add_files({copy_file(RAILWAY, path("in"), "ticket.pdf")});
        choose_rule(0, QStringLiteral("销售方名称"));
        choose_rule(1, QStringLiteral("开票日期"));
        QCOMPARE(column(1), QStringList({"缺少字段"}));
        QCOMPARE(tooltip(0), QStringLiteral("缺少字段：销售方名称"));
        // The missing part takes its separator with it: "2025-12-26.pdf", not "_2025-12-26.pdf".
        QCOMPARE(column(2), QStringList({"2025-12-26.pdf"}));
        start_run_and_settle(); // still renamed, with the parts it has
        QCOMPARE(files_in(path("in")), QStringList({"2025-12-26.pdf"}));
    }

    // A save folder typed without its whole path (副本, ~/发票) was made in whatever folder the
    // program was started from (on Windows its own folder, or the system's), where the user
    // never finds the copies: the run does not start and says what to give.
    void a_save_folder_without_its_whole_path_is_refused() {
        add_files({copy_file(PDF_SAMPLE, path("in"), "a.pdf")});
        custom_rule(QStringLiteral("X"));
        const QString started_in = QDir::currentPath();
        QVERIFY(QDir::setCurrent(path("in")));
        for (const QString &typed : {QStringLiteral("副本"), QStringLiteral("~/发票")}) {
            gui->rules().dir_entry()->setText(typed);
            const int questions = dialogs->count_shown("question");
            gui->run()._on_start_rename();
            settle();
            QCOMPARE(dialogs->count_shown("question"), questions);
            QVERIFY(dialogs->last_shown("warning"));
            QVERIFY2(dialogs->last_shown("warning")->text.contains(QStringLiteral("完整路径")),
                     qPrintable(dialogs->last_shown("warning")->text));
            QVERIFY(dialogs->last_shown("warning")->text.contains(typed));
        }
        QCOMPARE(files_in(path("in")), QStringList({"a.pdf"}));
        QCOMPARE(QDir(path("in")).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList());
        QDir::setCurrent(started_in);

        // A whole path pasted as Explorer's 复制为路径 gives it, in double quotes: that folder.
        gui->rules().dir_entry()->setText(" \"" + path("out") + "\" ");
        dialogs->yes_no_answers.push_back(true); // create
        start_run_and_settle();
        QCOMPARE(files_in(path("out")), QStringList({"X.pdf"}));
    }

    void missing_save_folder_is_made_on_yes_only() {
        add_files({copy_file(PDF_SAMPLE, path("in"), "a.pdf")});
        custom_rule(QStringLiteral("X"));
        const QString out = path("new/out");
        gui->rules().dir_entry()->setText(out);

        dialogs->yes_no_answers.push_back(false);
        gui->run()._on_start_rename();
        settle();
        QCOMPARE(dialogs->last_shown("question")->text,
                 QStringLiteral("保存目录不存在，是否创建？"));
        QCOMPARE(dialogs->count_shown("question"), 1); // no run asked for
        QVERIFY(!QDir(out).exists());
        QCOMPARE(dialogs->count_shown("info"), 0);

        dialogs->yes_no_answers.push_back(true); // create
        dialogs->yes_no_answers.push_back(true); // copy
        gui->run()._on_start_rename();
        settle();
        QCOMPARE(
            dialogs->last_shown("question")->text,
            QStringLiteral("确定要将 1 个文件复制到 %1 吗？").arg(QDir::toNativeSeparators(out)));
        QCOMPARE(files_in(out), QStringList({"X.pdf"}));
        QCOMPARE(files_in(path("in")), QStringList({"a.pdf"}));

        // A file where the folder should be: one message, nothing asked, nothing touched.
        write_file(path("blocker"), "x");
        gui->rules().dir_entry()->setText(path("blocker"));
        const int questions = dialogs->count_shown("question");
        gui->run()._on_start_rename();
        settle();
        QCOMPARE(dialogs->count_shown("question"), questions);
        QCOMPARE(dialogs->last_shown("warning")->text,
                 QStringLiteral("保存目录不是文件夹：") + path("blocker"));

        // A folder written with "..": only the folder its text names is made, and the copy
        // goes there.
        gui->rules().dir_entry()->setText(path("nope/../made"));
        dialogs->yes_no_answers.push_back(true); // create
        dialogs->yes_no_answers.push_back(true); // copy
        gui->run()._on_start_rename();
        settle();
        QCOMPARE(files_in(path("made")), QStringList({"X.pdf"}));
        QVERIFY(!QDir(path("nope")).exists());
    }

    // After a copy run the next plan compares each file's bytes with its copy: a worker does,
    // the interface thread takes the names when they are ready.
    void plan_after_a_copy_run_reads_the_files_on_a_worker() {
        add_files({copy_file(PDF_SAMPLE, path("in"), "a.pdf")});
        custom_rule(QStringLiteral("X"));
        QDir().mkpath(path("out"));
        gui->rules().dir_entry()->setText(path("out"));
        start_run_and_settle();
        QCOMPARE(files_in(path("out")), QStringList({"X.pdf"}));
        QVERIFY(!gui->naming().names_settled()); // the pass is on its worker
        settle();
        QVERIFY(gui->naming().names_settled());
        QCOMPARE(column(1), QStringList({"已完成"})); // the run's outcome stays
        QCOMPARE(column(2), QStringList({"X.pdf"}));
        // The next run finds the copy there (the worker's plan) and leaves it.
        dialogs->yes_no_answers.push_back(true);
        gui->run()._on_start_rename();
        settle();
        QCOMPARE(gui->shell().status_label()->text(),
                 QStringLiteral(
                     "没有需要处理的文件：成功 0 个，未识别 0 个，失败 0 个，已是目标名称 1 个"));
        QCOMPARE(files_in(path("out")), QStringList({"X.pdf"}));
    }

    // A copy run that met taken names, then an in-place run: counters are found afresh.
    void copy_then_in_place_run_uses_fresh_counters() {
        add_files({copy_file(PDF_SAMPLE, path("in"), "a.pdf")});
        custom_rule(QStringLiteral("X"));
        write_file(path("out/X.pdf"), "taken");
        gui->rules().dir_entry()->setText(path("out"));
        QCOMPARE(column(1), QStringList({"名称冲突"}));
        QCOMPARE(column(2), QStringList({"X(1).pdf"}));
        start_run_and_settle();
        QCOMPARE(files_in(path("out")), QStringList({"X(1).pdf", "X.pdf"}));

        gui->rules().dir_entry()->clear();
        QCOMPARE(column(2), QStringList({"X.pdf"}));
        start_run_and_settle();
        QCOMPARE(files_in(path("in")), QStringList({"X.pdf"}));
        QCOMPARE(column(0), QStringList({"X.pdf"}));
    }

    // The PDF and the XML of one invoice: with 每张发票只保留一份 a copy run copies the preferred
    // format's file only, and the other's row says which file is copied instead.
    void a_copy_run_keeps_one_file_per_invoice() {
        const QString pdf = copy_file(RAILWAY, path("in"), "车票.pdf");
        const QString xml = write_file(
            path("in/车票.xml"),
            QStringLiteral("<EInvoice><Header><EIid>25329166851000825796</EIid></Header>"
                           "<EInvoiceData><BasicInformation><TotalTax-includedAmount>14.00"
                           "</TotalTax-includedAmount></BasicInformation></EInvoiceData>"
                           "<TaxSupervisionInfo><IssueTime>2025-12-26</IssueTime>"
                           "</TaxSupervisionInfo></EInvoice>")
                .toUtf8());
        add_files({pdf, xml});
        choose_rule(0, QStringLiteral("发票号码"));
        gui->rules().dir_entry()->setText(path("out"));
        // The first file of the invoice is the invoice, the other its copy: one copy run
        // copies one of them already.
        QCOMPARE(column(1), QStringList({"待处理", "重复发票"}));
        QVERIFY(!gui->rules().keep_format_combo()->isEnabled());
        gui->rules().keep_one_check()->setChecked(true);
        QVERIFY(gui->rules().keep_format_combo()->isEnabled());
        QCOMPARE(column(1), QStringList({"待处理", "同一发票的其他格式"}));
        QCOMPARE(tooltip(1), QStringLiteral("每张发票只保留一份：复制“车票.pdf”，本文件不复制\n"
                                            "同一发票的其他格式：车票.pdf"));
        dialogs->yes_no_answers.push_back(true); // create the save folder
        dialogs->yes_no_answers.push_back(true); // copy
        gui->run()._on_start_rename();
        settle();
        QCOMPARE(files_in(path("out")), QStringList({"25329166851000825796.pdf"}));
        QVERIFY(tooltip(1).startsWith(QStringLiteral("每张发票只保留一份：已保留“车票.pdf”")));

        // XML preferred: the XML's row is the one copied now.
        gui->rules().keep_format_combo()->setCurrentIndex(2);
        QCOMPARE(column(1).at(0), QStringLiteral("同一发票的其他格式"));
        QVERIFY(column(1).at(1) != QStringLiteral("同一发票的其他格式"));
        // Unticked, every file is copied again.
        gui->rules().keep_one_check()->setChecked(false);
        QVERIFY(!column(1).contains(QStringLiteral("同一发票的其他格式")));
    }

    // A zip of invoice files in an added folder is listed with its mark, left alone by a run,
    // and unzipped on request into the folder of its name, whose files then join the list.
    void a_zip_bundle_is_listed_and_unzipped_beside_itself() {
        QDir().mkpath(path("in"));
        const std::string pdf = read_file(RAILWAY).toStdString();
        ofd_fixture::write_package(path("in/下载.zip").toStdString(),
                                   {{"车票.pdf", pdf}, {"说明.txt", "readme"}});
        ofd_fixture::write_package(path("in/其他.zip").toStdString(), {{"a.txt", "x"}});
        dialogs->folder_answers.push_back(path("in"));
        gui->adder()._on_add_folder();
        settle();
        QCOMPARE(column(0), QStringList({"下载.zip"}));
        choose_rule(0, QStringLiteral("发票号码"));
        QCOMPARE(column(1), QStringList({"压缩包"}));
        QVERIFY2(tooltip(0).startsWith(QStringLiteral("压缩包中有 1 个发票文件")),
                 qPrintable(tooltip(0)));
        start_run_and_settle();
        QVERIFY(QFile::exists(path("in/下载.zip")));

        gui->adder()._unzip_bundle(gui->session().file_list.ids().front());
        for (int i = 0; i < 3; ++i)
            settle();
        QCOMPARE(read_file(path("in/下载/车票.pdf")).toStdString(), pdf);
        QVERIFY(!QFile::exists(path("in/下载/说明.txt")));
        QCOMPARE(column(0), QStringList({"下载.zip", "车票.pdf"}));
        QVERIFY2(gui->shell().status_label()->text().contains(QStringLiteral("已解压到")),
                 qPrintable(gui->shell().status_label()->text()));
    }

    void clashes_are_marked_before_the_run_and_counted() {
        add_files({copy_file(PDF_SAMPLE, path("in"), "a.pdf"),
                   copy_file(PDF_SAMPLE_2, path("in"), "b.pdf"),
                   copy_file(RAILWAY, path("in"), "c.pdf")});
        write_file(path("in/X.pdf"), "someone else's");
        custom_rule(QStringLiteral("X"));
        QCOMPARE(column(2), QStringList({"X(1).pdf", "X(2).pdf", "X(3).pdf"}));
        QCOMPARE(column(1), QStringList({"名称冲突", "名称冲突", "名称冲突"}));
        QCOMPARE(colour(1), QColor("#E65100"));
        QCOMPARE(tooltip(0), QStringLiteral("名称“X.pdf”已被占用，将命名为“X(1).pdf”"));
        dialogs->yes_no_answers.push_back(false);
        gui->run()._on_start_rename();
        QCOMPARE(
            dialogs->last_shown("question")->text,
            QStringLiteral("确定要对 3 个文件进行重命名吗？\n其中 3 个名称已被占用，将加上序号，"
                           "如 X(1).pdf。"));
        start_run_and_settle();
        QCOMPARE(files_in(path("in")), QStringList({"X(1).pdf", "X(2).pdf", "X(3).pdf", "X.pdf"}));
        QCOMPARE(read_file(path("in/X.pdf")), QByteArray("someone else's"));
        // Running the same rename again changes nothing.
        gui->run()._on_start_rename();
        settle();
        QCOMPARE(files_in(path("in")), QStringList({"X(1).pdf", "X(2).pdf", "X(3).pdf", "X.pdf"}));
    }

    // A file renamed outside the window is shown under its new name before the next run,
    // whether the folder's watcher or the run's own check finds it first; the run renames it.
    void files_renamed_outside_are_followed() {
        const QString a = copy_file(PDF_SAMPLE, path("in"), "a.pdf");
        const QString b = copy_file(PDF_SAMPLE_2, path("in"), "b.pdf");
        add_files({a, b});
        custom_rule(QStringLiteral("X"));
        QVERIFY(QFile::rename(a, path("in/moved.pdf")));
        QTRY_COMPARE(column(0), QStringList({"moved.pdf", "b.pdf"}));
        QCOMPARE(column(1), QStringList({"待处理", "名称冲突"}));
        QVERIFY(QFile::rename(b, path("in/elsewhere.pdf")));
        start_run_and_settle();
        QCOMPARE(files_in(path("in")), QStringList({"X(1).pdf", "X.pdf"}));
        QCOMPARE(gui->shell().status_label()->text(),
                 QStringLiteral("完成！已成功重命名 2 个文件"));
        QCOMPARE(column(0), QStringList({"X.pdf", "X(1).pdf"}));
        // Deleted outside: the row says so before any run.
        QVERIFY(QFile::remove(path("in/X.pdf")));
        QTRY_COMPARE(column(1).value(0), QStringLiteral("文件已不存在"));
    }

    // F2 (or a double-click) on 新文件名 types the row's own name: the run gives it, the row
    // says 手动修改, the other rows keep the rules' names; an empty name gives the rules' back.
    void the_new_name_is_typed_over_with_f2() {
        root->show();
        QVERIFY(QTest::qWaitForWindowExposed(root.get()));
        root->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(root.get()));
        add_files({copy_file(PDF_SAMPLE, path("in"), "a.pdf"),
                   copy_file(PDF_SAMPLE_2, path("in"), "b.pdf")});
        choose_rule(0, QStringLiteral("发票号码"));
        // The register's marks come from a worker and refresh the rows: before the editor opens.
        settle();
        QTreeView *tree = gui->list().file_tree();
        tree->setFocus();
        const QModelIndex first = tree->model()->index(0, 0);
        tree->setCurrentIndex(first);
        QTest::keyClick(tree, Qt::Key_F2);
        auto *editor = tree->viewport()->findChild<QLineEdit *>();
        QVERIFY(editor);
        QCOMPARE(editor->text(), column(FileTreeModel::NEW_NAME)[0]);
        editor->selectAll();
        editor->insert(QStringLiteral("京东报销"));
        QTest::keyClick(editor, Qt::Key_Return);
        QCoreApplication::processEvents();
        QCOMPARE(column(FileTreeModel::NEW_NAME)[0], QStringLiteral("京东报销.pdf"));
        QVERIFY(column(FileTreeModel::STATUS)[0].contains(QStringLiteral("手动修改")));
        QVERIFY(tooltip(0).contains(QStringLiteral("手动修改：新文件名")));
        const QString other = column(FileTreeModel::NEW_NAME)[1];
        QVERIFY(other.startsWith(QStringLiteral("2495")));
        dialogs->choice_answers.push_back(1); // the row edited is selected: the whole list
        start_run_and_settle();
        QCOMPARE(files_in(path("in")), (QStringList{other, QStringLiteral("京东报销.pdf")}));
    }

    // With rows selected, 开始重命名 asks whether to rename those or all; the question then
    // says which, and only the rows chosen are touched.
    void a_run_can_be_limited_to_the_rows_selected() {
        add_files({copy_file(PDF_SAMPLE, path("in"), "a.pdf"),
                   copy_file(PDF_SAMPLE_2, path("in"), "b.pdf"),
                   copy_file(SAMPLES + "/pdf/old-normal-chengdu-ebyte.pdf", path("in"), "c.pdf")});
        choose_rule(0, QStringLiteral("发票号码"));
        QItemSelectionModel *selection = gui->list().file_tree()->selectionModel();
        const auto select = [&](const QList<int> &rows) {
            selection->clearSelection();
            for (const int row : rows)
                selection->select(gui->list().file_tree()->model()->index(row, 0),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
        };
        select({0, 2});
        const QString a_name = column(0)[0], c_name = column(0)[2];
        // Cancelled: nothing asked further, nothing touched.
        dialogs->choice_answers.push_back(2);
        gui->run()._on_start_rename();
        QCOMPARE(dialogs->last_choices,
                 (QStringList{"重命名选中的 2 个文件", "重命名全部 3 个文件", "取消"}));
        QCOMPARE(dialogs->count_shown("question"), 0);
        QCOMPARE(files_in(path("in")), (QStringList{"a.pdf", "b.pdf", "c.pdf"}));

        dialogs->choice_answers.push_back(0);
        dialogs->yes_no_answers.push_back(true);
        gui->run()._on_start_rename();
        settle();
        QVERIFY(dialogs->last_shown("question")
                    ->text.startsWith(
                        QStringLiteral("确定要对 2 个文件进行重命名吗？（仅选中的文件）")));
        const QStringList after = files_in(path("in"));
        QVERIFY2(after.contains(QStringLiteral("b.pdf")), qPrintable(after.join(',')));
        QVERIFY(!after.contains(a_name) && !after.contains(c_name));
        QCOMPARE(after.size(), 3);

        // Every row selected, or none: no choice to make.
        select({0, 1, 2});
        dialogs->yes_no_answers.push_back(false);
        const int choices = dialogs->count_shown("choice");
        gui->run()._on_start_rename();
        QCOMPARE(dialogs->count_shown("choice"), choices);
    }

    void duplicates_are_marked_and_counted() {
        add_files({copy_file(PDF_SAMPLE, path("in"), "a.pdf"),
                   copy_file(PDF_SAMPLE, path("in"), "a copy.pdf"),
                   copy_file(PDF_SAMPLE_2, path("in"), "b.pdf")});
        // The status line counts the invoices and copies as soon as the files are read.
        QCOMPARE(gui->shell().status_label()->text(),
                 QStringLiteral(
                     "已添加 3 个文件；共 3 个文件，2 张发票，价税合计 3,035.53 元；1 个重复副本"));
        choose_rule(0, QStringLiteral("发票号码"));
        // The first file is the invoice; the second is its surplus copy, alone marked, whose
        // name clashes too: the most serious shown, a mark for the other, both in its tooltip.
        QCOMPARE(column(1), QStringList({"待处理", "重复发票 +1", "待处理"}));
        QCOMPARE(colour(1), QColor("#8E24AA"));
        QVERIFY(tooltip(1).startsWith(QStringLiteral("重复发票：与“a.pdf”是同一张发票")));
        QVERIFY(tooltip(1).contains(QStringLiteral("\n名称“")));
        QVERIFY(tooltip(0).contains(QStringLiteral("列表中另有此发票的 1 个副本")));
        dialogs->yes_no_answers.push_back(false);
        gui->run()._on_start_rename();
        QVERIFY(dialogs->last_shown("question")
                    ->text.endsWith(QStringLiteral(
                        "注意：共 3 个文件，2 张发票，价税合计 3,035.53 元；1 个重复副本。")));
    }

    // Ctrl+Z (and the menu) takes the last run back; the list follows the files.
    void undo_takes_the_last_run_back() {
        const QString a = copy_file(PDF_SAMPLE, path("in"), "a.pdf");
        const QString b = copy_file(PDF_SAMPLE_2, path("in"), "b.pdf");
        const QByteArray a_bytes = read_file(a), b_bytes = read_file(b);
        add_files({a, b});
        custom_rule(QStringLiteral("X"));
        start_run_and_settle();
        QCOMPARE(column(0), QStringList({"X.pdf", "X(1).pdf"}));

        QCOMPARE(gui->run().undo_action()->text(), QStringLiteral("撤销上次重命名"));
        QCOMPARE(gui->run().undo_action()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Z));
        bool in_menu = false;
        for (QAction *menu : root->menuBar()->actions())
            if (menu->menu() && menu->menu()->actions().contains(gui->run().undo_action()))
                in_menu = true;
        QVERIFY(in_menu);

        root->show();
        QVERIFY(QTest::qWaitForWindowExposed(root.get()));
        gui->list().file_tree()->setFocus();
        dialogs->yes_no_answers.push_back(true);
        QTest::keyClick(gui->list().file_tree(), Qt::Key_Z, Qt::ControlModifier);
        settle_undo();
        // The files it changes are named before the question is answered, newest first.
        QCOMPARE(dialogs->last_shown("question")->text,
                 QStringLiteral("确定要撤销上次重命名吗？将恢复 2 个文件的原名。\n\n"
                                "X(1).pdf → b.pdf\nX.pdf → a.pdf"));
        QCOMPARE(files_in(path("in")), QStringList({"a.pdf", "b.pdf"}));
        QCOMPARE(read_file(a), a_bytes);
        QCOMPARE(read_file(b), b_bytes);
        QCOMPARE(column(0), QStringList({"a.pdf", "b.pdf"}));
        QCOMPARE(column(2), QStringList({"X.pdf", "X(1).pdf"}));
        QCOMPARE(gui->shell().status_label()->text(),
                 QStringLiteral("撤销完成！已恢复 2 个文件名，已删除 0 个副本，未处理 0 个"));

        // A copy run is taken back by deleting exactly its copies; a changed copy stays.
        write_file(path("out/X.pdf"), "was there");
        gui->rules().dir_entry()->setText(path("out"));
        start_run_and_settle();
        QCOMPARE(files_in(path("out")), QStringList({"X(1).pdf", "X(2).pdf", "X.pdf"}));
        write_file(path("out/X(2).pdf"), "edited since");
        dialogs->yes_no_answers.push_back(true);
        gui->run().undo_action()->trigger();
        settle_undo();
        QCOMPARE(files_in(path("out")), QStringList({"X(2).pdf", "X.pdf"}));
        QCOMPARE(dialogs->last_shown("info")->title, QStringLiteral("撤销完成"));
        QCOMPARE(
            dialogs->last_shown("info")->text,
            QStringLiteral("已恢复 0 个文件名，已删除 1 个副本，未处理 1 个\n\n保持原样的文件：\n"
                           "X(2).pdf：文件已被修改"));

        // What was left alone stays to be taken back once the obstacle is gone.
        QFile::remove(path("out/X(2).pdf"));
        dialogs->yes_no_answers.push_back(true);
        gui->run().undo_action()->trigger();
        settle_undo();
        QCOMPARE(gui->shell().status_label()->text(),
                 QStringLiteral("撤销完成！已恢复 0 个文件名，已删除 0 个副本，未处理 0 个"));

        // Nothing left to undo.
        gui->run().undo_action()->trigger();
        settle_undo();
        QCOMPARE(gui->shell().status_label()->text(), QStringLiteral("没有可撤销的重命名"));
        QVERIFY(gui->run().rename_btn()->isEnabled());
        QVERIFY(gui->run().undo_action()->isEnabled());
    }

    // The question names the first 20 files; what it asked about is what is done: a run made
    // while it was up (the command line's) is not taken back in its place.
    void undo_confirms_what_it_does() {
        QStringList files;
        for (int i = 0; i < 22; ++i)
            files << copy_file(PDF_SAMPLE, path("in"),
                               QStringLiteral("f%1.pdf").arg(i, 2, 10, QChar('0')));
        add_files(files);
        custom_rule(QStringLiteral("N"));
        start_run_and_settle();
        QCOMPARE(files_in(path("in")).size(), 22);

        // Another run happens while the question is up (to a name that is not the same one
        // on Windows, where o.pdf already is O.pdf).
        const QString other = write_file(path("other/a.pdf"), "another run's file");
        dialogs->while_asking = [&] {
            rename_engine::Journal journal(gui->session().journal_path);
            rename_engine::execute_plan(
                rename_engine::plan_renames({{other.toStdString(), "O.pdf", true}}, ""), &journal);
        };
        dialogs->yes_no_answers.push_back(true);
        gui->run().undo_action()->trigger();
        settle_undo();
        const QStringList lines = dialogs->last_shown("question")->text.split('\n');
        QCOMPARE(lines.size(), 2 + 20 + 1);
        QCOMPARE(lines[2], QStringLiteral("N(21).pdf → f21.pdf"));
        QCOMPARE(lines.last(), QStringLiteral("……另有 2 个"));
        QVERIFY(dialogs->last_shown("warning"));
        QVERIFY(dialogs->last_shown("warning")->text.startsWith(QStringLiteral("撤销记录已改变")));
        QCOMPARE(files_in(path("other")), QStringList({"O.pdf"}));
        QVERIFY(files_in(path("in")).contains(QStringLiteral("N.pdf")));
        QVERIFY(gui->run().undo_action()->isEnabled());
    }

    // Undo runs off the interface thread and takes the lock the command line takes.
    void undo_waits_for_nobody_and_says_when_busy() {
        add_files({copy_file(PDF_SAMPLE, path("in"), "a.pdf")});
        custom_rule(QStringLiteral("X"));
        start_run_and_settle();
        {
            const rename_engine::JournalLock held(gui->session().journal_path);
            gui->run().undo_action()->trigger();
            QVERIFY(!gui->run().undo_action()->isEnabled()); // busy until the worker is back
            QVERIFY(!gui->run().rename_btn()->isEnabled());
            settle_undo();
        }
        QCOMPARE(dialogs->last_shown("warning")->text,
                 QStringLiteral("另一个重命名或撤销正在进行，请稍后再试"));
        QCOMPARE(files_in(path("in")), QStringList({"X.pdf"}));
        QVERIFY(gui->run().undo_action()->isEnabled());
    }

    void run_does_not_start_without_its_journal() {
        add_files({copy_file(PDF_SAMPLE, path("in"), "a.pdf")});
        custom_rule(QStringLiteral("X"));
        write_file(path("blocker"), "x");
        gui->session().journal_path = path("blocker/journal.jsonl").toStdString();
        start_run_and_settle();
        QCOMPARE(files_in(path("in")), QStringList({"a.pdf"}));
        QVERIFY(
            dialogs->last_shown("warning")->text.startsWith(QStringLiteral("无法写入撤销记录：")));
        QVERIFY(gui->run().rename_btn()->isEnabled());
    }

    // The window's data folder is the one the command line computes for the shared journal.
    void journal_is_where_the_command_line_looks() {
        const QByteArray old = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", path("xdg").toUtf8());
        const QString old_org = QCoreApplication::organizationName();
        const QString old_app = QCoreApplication::applicationName();
        invoice_renamer_gui::set_application_names();
        const QString qt = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        // The same folder, however the separators are written (Qt writes / on Windows too).
        QCOMPARE(qt, QDir::fromNativeSeparators(
                         QString::fromStdString(rename_engine::app_data_directory())));
        InvoiceRenamerGUI other(root.get(), std::make_unique<ScriptedDialogs>());
        QCOMPARE(QDir::fromNativeSeparators(QString::fromStdString(other.session().journal_path)),
                 QDir::fromNativeSeparators(
                     QString::fromStdString(rename_engine::default_journal_path())));
        QCoreApplication::setOrganizationName(old_org);
        QCoreApplication::setApplicationName(old_app);
        qputenv("XDG_DATA_HOME", old);
    }
};

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    invoice_renamer_gui::apply_styles(app);
    RunTest test;
    // The result is the number of failed tests, so the process exits with 0 when all pass.
    return QTest::qExec(&test, argc, argv);
}

#include "run_test.moc"
