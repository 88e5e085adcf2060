// Drives the main window on the offscreen platform, with scripted answers to every dialog.
#include "colors.h"
#include "dispatch.h"
#include "file_tree_model.h"
#include "help_text.h"
#include "invoice_version.h"
#include "preview_label.h"
#include "styles.h"
#include "window_fixture.h"
#include "window_parts.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QIcon>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QThread>
#include <QTreeView>
#include <memory>

#ifdef __linux__
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

using invoice_renamer_gui::Colors;
using invoice_renamer_gui::FileTreeModel;
using invoice_renamer_gui::InvoiceRenamerGUI;

namespace {

// The expected totals further down rest on these samples: this PDF is an invoice of 587.98 元, and
// with the OFD sample the sum is 905.98 元, so the OFD counts for 318.00. Swapping a sample means
// changing the status lines and names that quote it.
const QString PDF_SAMPLE = SAMPLES + "/pdf/old-normal-chengdu-jd.pdf";
const QString PDF_SAMPLE_2 = SAMPLES + "/pdf/digital-normal-shenzhen-huichailv.pdf";
const QString OFD_SAMPLE = SAMPLES + "/ofd/hangzhou-consulting.ofd";

// Sorted by character code, so "X(1).pdf" comes before "X.pdf" because "(" precedes ".".
// Subfolders and hidden files are left out, and a folder that does not exist gives an empty list
// rather than an error.
QStringList files_in(const QString &folder) {
    QStringList names = QDir(folder).entryList(QDir::Files, QDir::Name);
    return names;
}

#ifdef __linux__
// Root lists every folder whatever its permission bits. While this lives, the calling thread
// goes without the two capabilities that allow it, so a folder without permissions is refused
// as it is to an ordinary user (the folder scan runs on the interface thread).
class WithoutReadOverride {
public:
    // If either system call fails, active_ stays false and the destructor leaves the thread's
    // capabilities alone.
    WithoutReadOverride() {
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        if (::syscall(SYS_capget, &header_, saved_) != 0)
            return;
        // The change is made on a copy, so that saved_ still holds what the destructor has to put
        // back.
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        // Both capabilities have numbers below 32 and so sit in the first element; with the values
        // 1 and 2 the mask cleared is binary 110. Only the effective set is reduced: the permitted
        // set keeps both, without which the thread could not raise them again.
        reduced[0].effective &= ~((1U << CAP_DAC_OVERRIDE) | (1U << CAP_DAC_READ_SEARCH));
        active_ = ::syscall(SYS_capset, &header_, reduced) == 0;
    }
    // Restoring needs the same thread that built the object, since the header addresses the
    // calling thread. The object must therefore live on the stack of the thread whose rights it
    // limits.
    ~WithoutReadOverride() {
        if (active_)
            ::syscall(SYS_capset, &header_, saved_);
    }
    // A copy would restore the saved capabilities a second time, possibly while another object
    // still relies on their absence.
    WithoutReadOverride(const WithoutReadOverride &) = delete;
    WithoutReadOverride &operator=(const WithoutReadOverride &) = delete;

private:
    // The zeroed pid field means the calling thread; the constructor fills in only the version.
    __user_cap_header_struct header_{};
    // Version 3 of the interface passes 64 capability bits as two 32-bit halves, so the kernel
    // reads and writes two elements here.
    __user_cap_data_struct saved_[2]{};
    bool active_ = false;
};
#endif

} // namespace

// Runs the real window through its handlers and widgets, one private slot per test. A test queues
// the answers a handler will ask for, calls the handler, lets the background work finish with
// settle() and then compares the status line, the rows, the recorded dialogs and the files on
// disk. Answers must be queued before the call that uses them, and results read before settle()
// are interim ones. The window, its root widget and the scripted dialogs come from the fixture and
// are renewed around each test. Q_OBJECT in a .cpp file is why the .moc file is included at the
// end.
class WindowTest : public WindowFixture {
    Q_OBJECT

private:
    // Reads the names held by the file list itself, not those shown in the table. The two differ
    // on purpose when every slot is "无": column 2 then shows a hint, while the list still holds
    // the engine's name.
    QStringList new_names() const {
        QStringList names;
        for (const auto &item : gui->session().file_list.snapshot())
            names << QString::fromStdString(item.new_name);
        return names;
    }

private slots:
    // Qt Test calls init() before and cleanup() after each test function. A failed check in init()
    // keeps that test from running on a half-opened window.
    void init() { QVERIFY(start()); }
    void cleanup() { finish(); }

    // Pins the defaults that the other tests start from: no files, separator "_" in both the box
    // and the engine, and six slots set to "无".
    void window_opens_in_its_start_state() {
        root->show();
        QVERIFY(QTest::qWaitForWindowExposed(root.get()));
        QCOMPARE(root->windowTitle(), QStringLiteral("zazirov"));
        QCOMPARE(root->size(), QSize(1100, 700));
        QCOMPARE(root->minimumSize(), QSize(900, 600));
        QCOMPARE(gui->shell().status_label()->text(), QStringLiteral("就绪"));
        QCOMPARE(gui->list().file_count_label()->text(), QStringLiteral("0 个文件"));
        QCOMPARE(gui->rules().preview_label()->text(), QStringLiteral("未选择文件"));
        QCOMPARE(gui->rules().separator_entry()->text(), QStringLiteral("_"));
        QCOMPARE(gui->run().rename_btn()->text(), QStringLiteral("开始重命名"));
        QCOMPARE(gui->session().engine.separator(), std::string("_"));
        // Each of the six slots offers 13 entries, indexes 0 to 12, with the custom entry last.
        // The text box beside a slot stays disabled until that last entry is chosen.
        for (std::size_t i = 0; i < 6; ++i) {
            QCOMPARE(gui->rules().rule_combos()[i]->count(), 13);
            QCOMPARE(gui->rules().rule_combos()[i]->currentText(), QStringLiteral("无"));
            QCOMPARE(gui->rules().rule_combos()[i]->itemText(12), QStringLiteral("自定义内容"));
            QVERIFY(!gui->rules().custom_entries()[i]->isEnabled());
        }
        const QHeaderView *header = gui->list().file_tree()->header();
        QCOMPARE(gui->session().file_model->headerData(0, Qt::Horizontal).toString(),
                 QStringLiteral("文件名"));
        QCOMPARE(gui->session().file_model->headerData(1, Qt::Horizontal).toString(),
                 QStringLiteral("状态"));
        QCOMPARE(gui->session().file_model->headerData(2, Qt::Horizontal).toString(),
                 QStringLiteral("新文件名"));
        QCOMPARE(header->sectionSize(0), 250);
        QCOMPARE(header->sectionSize(1), 80);
        QCOMPARE(gui->list().file_tree()->selectionMode(), QAbstractItemView::ExtendedSelection);

        // The fixed bands keep their heights; extra width goes to the panes 7 : 2.
        auto *header_band = root->findChild<QFrame *>(QStringLiteral("header"));
        auto *status_band = root->findChild<QFrame *>(QStringLiteral("status_bar"));
        QCOMPARE(header_band->height(), 50);
        QCOMPARE(status_band->height(), 25);
        const QList<int> before = gui->shell().paned()->sizes();
        // Going from 1100 to 1190 pixels adds 90, which is nine shares of 10: seven make 70 for
        // the left pane, two make 20 for the right. The checks allow one pixel either way for
        // rounding.
        root->resize(1190, 700);
        // The splitter takes its new sizes while events are handled; reading them straight after
        // resize() could still give the old ones.
        QApplication::processEvents();
        const QList<int> after = gui->shell().paned()->sizes();
        QVERIFY2(std::abs(after[0] - before[0] - 70) <= 1,
                 qPrintable(QString::number(after[0] - before[0])));
        QVERIFY2(std::abs(after[1] - before[1] - 20) <= 1,
                 qPrintable(QString::number(after[1] - before[1])));
        // At the minimum size space is tightest, so this is where a status band without a fixed
        // height would be squeezed or pushed out.
        root->resize(900, 600);
        QApplication::processEvents();
        QCOMPARE(status_band->height(), 25);
        QVERIFY(status_band->isVisible());
    }

    // The five picked paths cover each outcome: two invoices, one of them with an upper-case
    // extension, a text file, a missing file and a repeat of the first. The interim status counts
    // all five, the final one only the two that were kept.
    void adding_files_skips_repeats_and_unsupported_files() {
        const QString a = copy_file(PDF_SAMPLE, path("in"), "a.pdf");
        const QString b = copy_file(OFD_SAMPLE, path("in"), "b.OFD");
        const QString text = path("in/notes.txt");
        // Opening for writing creates the empty file, and the temporary closes it at the end of
        // the statement. The file has to exist so that it is turned away for its type and not for
        // being missing.
        QFile(text).open(QIODevice::WriteOnly);

        dialogs->file_answers.push_back({a, b, text, path("in/missing.pdf"), a});
        gui->adder()._on_add_files();
        QCOMPARE(gui->shell().status_label()->text(),
                 QStringLiteral("正在添加 5 个文件，请稍后..."));
        const auto *picker = dialogs->last_shown("files");
        QCOMPARE(picker->title, QStringLiteral("选择发票文件"));
        QCOMPARE(picker->text,
                 QStringLiteral(
                     "发票文件 (*.pdf *.ofd *.xml *.zip *.jpg *.jpeg *.png *.tif *.tiff "
                     "*.bmp);;PDF文件 (*.pdf);;OFD文件 (*.ofd);;XML文件 (*.xml);;压缩包 "
                     "(*.zip);;图片 (*.jpg *.jpeg *.png *.tif *.tiff *.bmp);;所有文件 (*.*)"));
        settle();
        QCOMPARE(gui->shell().status_label()->text(),
                 QStringLiteral("已添加 2 个文件；共 2 个文件，2 张发票，价税合计 905.98 元"));
        QCOMPARE(gui->list().file_count_label()->text(), QStringLiteral("2 个文件"));
        QCOMPARE(column(0), QStringList({"a.pdf", "b.OFD"}));
        // All slots "无": no name is proposed; the rows ask for rules, and a run leaves the
        // files as they are.
        QCOMPARE(column(1), QStringList({"未选择规则", "未选择规则"}));
        QCOMPARE(column(2), QStringList({"请在右侧选择命名规则", "请在右侧选择命名规则"}));
        QCOMPARE(gui->rules().preview_label()->text(), QStringLiteral("请在右侧选择命名规则"));
        QCOMPARE(gui->session().file_model->index(0, 0).data(Qt::ForegroundRole).value<QColor>(),
                 QColor("#757575"));

        add_files({a});
        QCOMPARE(gui->shell().status_label()->text(),
                 QStringLiteral("未添加新文件（可能已存在或格式不支持）"));
        add_files({text});
        QCOMPARE(gui->shell().status_label()->text(),
                 QStringLiteral("未添加新文件（可能已存在或格式不支持）"));
        QCOMPARE(gui->session().file_list.size(), std::size_t(2));

        // Cancelling the picker changes nothing, not even the status line.
        gui->shell()._set_status(QStringLiteral("x"));
        // An empty list of paths is how the scripted picker expresses a cancelled dialog.
        dialogs->file_answers.push_back({});
        gui->adder()._on_add_files();
        settle();
        QCOMPARE(gui->shell().status_label()->text(), QStringLiteral("x"));
    }

    void pictures_carry_a_mark_of_their_kind() {
        const QString pdf = copy_file(PDF_SAMPLE, path("in"), "a.pdf");
        const QString photo =
            copy_file(QStringLiteral(INVOICE_TEST_DATA "/images/rot90.jpg"), path("in"), "b.JPG");
        dialogs->file_answers.push_back({pdf, photo});
        gui->adder()._on_add_files();
        settle();
        QCOMPARE(column(0), QStringList({"a.pdf", "b.JPG"}));
        // A row without a decoration returns an invalid variant, which converts to a null icon.
        // The PDF row can thus be checked for having no mark in the same way as the photo row for
        // having one.
        const auto mark = [&](int row) {
            return gui->session().file_model->index(row, 0).data(Qt::DecorationRole).value<QIcon>();
        };
        QVERIFY(mark(0).isNull());
        QVERIFY(!mark(1).isNull());
        // The photo is read through its code.
        QCOMPARE(column(invoice_renamer_gui::FileTreeModel::NUMBER).at(1),
                 QStringLiteral("26427000000147304631"));
    }

    // Covers a folder without invoices, one with invoices at two depths beside a text file, and a
    // cancelled choice. The only file under "nothing" lies in its subfolder, so naming x.txt also
    // shows that the scan goes down the tree.
    void adding_a_folder_scans_it() {
        copy_file(PDF_SAMPLE, path("tree"), "a.pdf");
        copy_file(OFD_SAMPLE, path("tree/sub"), "c.ofd");
        QFile(path("tree/b.txt")).open(QIODevice::WriteOnly);
        QDir().mkpath(path("nothing/sub"));
        QFile(path("nothing/sub/x.txt")).open(QIODevice::WriteOnly);

        dialogs->folder_answers.push_back(path("nothing"));
        gui->adder()._on_add_folder();
        QCOMPARE(dialogs->last_shown("folder")->title, QStringLiteral("选择文件夹"));
        // What was left out is said, by name.
        const QString none = QStringLiteral("未找到发票文件；跳过 1 个非发票文件：x.txt");
        QCOMPARE(gui->shell().status_label()->text(), none);
        // The message is compared again after settling, because a late result of an add that found
        // nothing must not overwrite it.
        settle();
        QCOMPARE(gui->shell().status_label()->text(), none);

        dialogs->folder_answers.push_back(path("tree"));
        gui->adder()._on_add_folder();
        // The count is already known when the handler returns: the scan is done by then, and only
        // the reading of the two files is left for settle().
        QCOMPARE(gui->shell().status_label()->text(),
                 QStringLiteral("正在添加 2 个文件，请稍后..."));
        settle();
        QCOMPARE(gui->shell().status_label()->text(),
                 QStringLiteral("已添加 2 个文件；共 2 个文件，2 张发票，价税合计 905.98 元；"
                                "跳过 1 个非发票文件：b.txt"));
        // In the order the names are read, each folder's files before its subfolders' own.
        QCOMPARE(column(0), QStringList({"a.pdf", "c.ofd"}));

        gui->shell()._set_status(QStringLiteral("x"));
        dialogs->folder_answers.push_back({});
        gui->adder()._on_add_folder();
        QCOMPARE(gui->shell().status_label()->text(), QStringLiteral("x"));
    }

    // One file reached by other spellings of its path (beside its folder, with "." and "..",
    // through a link to its folder, relative) was listed once per spelling: its total counted
    // four times, every copy a 重复发票 of itself, and a copy run copying it four times.
    void a_file_reached_by_other_spellings_is_listed_once() {
        const QString a = copy_file(PDF_SAMPLE, path("tree"), "a.pdf");
        copy_file(OFD_SAMPLE, path("tree/sub"), "c.ofd");
        // The link lies beside "tree", not inside it, so scanning "tree" does not meet it.
        // "link/c.ofd" and "tree/sub/c.ofd" are then two paths to one file.
        QVERIFY(QFile::link(path("tree/sub"), path("link")));
        dialogs->folder_answers.push_back(path("tree"));
        gui->adder()._on_add_folder();
        settle();
        QCOMPARE(gui->session().file_list.size(), std::size_t(2));
        // Kept for comparison after the repeats: an invoice counted twice would change the sum
        // even if the number of rows looked right.
        const QString sum = gui->list().selection_sum_label()->text();

        // All four paths lead to files already listed: a.pdf as it was added, through "." and
        // "..", and relative to the working folder, and c.ofd through the link.
        add_files({a, path("tree/./sub/../a.pdf"), path("link/c.ofd"),
                   QDir::current().relativeFilePath(a)});
        QCOMPARE(gui->shell().status_label()->text(),
                 QStringLiteral("未添加新文件（可能已存在或格式不支持）"));
        QCOMPARE(gui->session().file_list.size(), std::size_t(2));
        QCOMPARE(gui->list().selection_sum_label()->text(), sum);

        // Within one add too, and a second add that lists the same file meanwhile.
        dialogs->yes_no_answers.push_back(true);
        gui->list()._on_clear_list();
        QCOMPARE(gui->session().file_list.size(), std::size_t(0));
        // Three spellings of c.ofd in one add leave one row, so paths are compared with each other
        // as well as with the list.
        add_files({path("link/c.ofd"), path("tree/sub/c.ofd"), path("tree/sub/./c.ofd")});
        QCOMPARE(gui->session().file_list.size(), std::size_t(1));
        dialogs->file_answers.push_back({path("tree/a.pdf")});
        gui->adder()._on_add_files();
        // There is no settle() between the two adds, so the second begins while the first may
        // still be reading a.pdf. The final count of 2 is c.ofd plus a single a.pdf.
        dialogs->file_answers.push_back({path("tree/sub/../a.pdf")});
        gui->adder()._on_add_files();
        settle();
        QCOMPARE(gui->session().file_list.size(), std::size_t(2));
    }

    // A subfolder that may not be listed is named in the add's status line and in the run's
    // summary: its invoices were not handled.
    void a_folder_that_may_not_be_read_is_reported() {
#ifndef __linux__
        // Permission bits do not refuse a folder on Windows, and Wine has no access lists.
        QSKIP("a folder is made unreadable with POSIX permissions");
#else
        copy_file(PDF_SAMPLE, path("tree"), "a.pdf");
        copy_file(PDF_SAMPLE_2, path("tree/locked"), "b.pdf");
        // An empty permission set takes away reading and entering for the owner too, so the scan
        // can neither list the folder nor reach b.pdf.
        QFile::setPermissions(path("tree/locked"), {});
        {
            // The inner block keeps the reduced rights to the scan alone; they are back before the
            // permissions are reset and the remaining file is read.
            WithoutReadOverride refused;
            dialogs->folder_answers.push_back(path("tree"));
            gui->adder()._on_add_folder();
        }
        // The folder gets its permissions back so that it can be listed and removed afterwards.
        // The status still reports it, because the result was recorded during the scan.
        QFile::setPermissions(path("tree/locked"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        settle();
        QCOMPARE(
            gui->shell().status_label()->text(),
            QStringLiteral(
                "已添加 1 个文件；共 1 个文件，1 张发票，价税合计 587.98 元，1 个文件夹无法读取"));
        // The session keeps the full path of the refused folder, and it outlasts the add: the
        // run's summary below counts the same entry again.
        QCOMPARE(gui->session().unlistable_folders,
                 std::vector<std::string>{path("tree/locked").toStdString()});

        // A rule is needed for a.pdf to get a new name; with all slots at "无" the run would leave
        // it alone and the summary would count no success.
        choose_rule(0, QStringLiteral("发票号码"));
        start_run_and_settle();
        QCOMPARE(gui->shell().status_label()->text(),
                 QStringLiteral("完成！成功 1 个，未识别 0 个，失败 0 个，1 个文件夹无法读取，"
                                "其中的文件未处理"));
        QCOMPARE(
            dialogs->last_shown("info")->text,
            QStringLiteral("重命名完成！\n成功 1 个，未识别 0 个，失败 0 个，1 个文件夹无法读取，"
                           "其中的文件未处理"));

        // Clearing the list forgets them.
        dialogs->yes_no_answers.push_back(true);
        gui->list()._on_clear_list();
        QVERIFY(gui->session().unlistable_folders.empty());
#endif
    }

    // Rows 0 and 2 of e0 to e3 are removed, leaving e1 and e3. Each row's tag is its position as
    // text, so e1 goes from "1" to "0" and e3 from "3" to "1"; an old tag would point at the wrong
    // entry.
    void deleting_selected_rows_renumbers_the_tags() {
        QStringList paths;
        for (const char *name : {"e0.pdf", "e1.pdf", "e2.pdf", "e3.pdf"})
            paths << copy_file(PDF_SAMPLE, path("in"), name);
        add_files(paths);
        QCOMPARE(gui->session().file_list.size(), std::size_t(4));

        gui->shell()._set_status(QStringLiteral("x"));
        gui->list()._on_delete_selected(); // nothing selected: nothing happens
        QCOMPARE(gui->shell().status_label()->text(), QStringLiteral("x"));
        QCOMPARE(gui->session().file_list.size(), std::size_t(4));

        auto *selection = gui->list().file_tree()->selectionModel();
        // Select without Clear adds to the selection, which gives two rows that are not
        // neighbours. Removing them in the wrong order or by stale positions would take out the
        // wrong file.
        selection->select(gui->session().file_model->index(0, 0),
                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
        selection->select(gui->session().file_model->index(2, 0),
                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
        gui->list()._on_delete_selected();
        QCOMPARE(column(0), QStringList({"e1.pdf", "e3.pdf"}));
        QCOMPARE(gui->session().file_model->index(0, 0).data(Qt::UserRole).toString(),
                 QStringLiteral("0"));
        QCOMPARE(gui->session().file_model->index(1, 0).data(Qt::UserRole).toString(),
                 QStringLiteral("1"));
        QCOMPARE(gui->shell().status_label()->text(),
                 QStringLiteral("已从列表移除 2 个文件（文件本身未改动）"));
        // The row after the last one removed is selected, ready for the next Delete.
        QCOMPARE(gui->list().file_tree()->selectionModel()->selectedRows().size(), 1);
        QCOMPARE(
            gui->list().file_tree()->selectionModel()->selectedRows().front().data().toString(),
            QStringLiteral("e3.pdf"));
        QCOMPARE(gui->list().file_count_label()->text(), QStringLiteral("2 个文件"));

        // A double-click of the first button shows the details of the row's entry.
        root->show();
        // The click position comes from the row's rectangle on screen, which is dependable only
        // after the window has been shown and laid out.
        QVERIFY(QTest::qWaitForWindowExposed(root.get()));
        // A scrolling view gets its mouse events through its viewport, and visualRect() gives
        // positions in the viewport's coordinates. Sending the clicks to the tree itself would
        // miss the row.
        QWidget *viewport = gui->list().file_tree()->viewport();
        const QPoint row =
            gui->list().file_tree()->visualRect(gui->session().file_model->index(1, 0)).center();
        QTest::mouseDClick(viewport, Qt::RightButton, {}, row);
        // Handles pending events first, so that a dialog opened with a delay would be found by the
        // check that there is none.
        QCoreApplication::processEvents();
        QVERIFY(!root->findChild<QDialog *>(QStringLiteral("details_dialog")));
        // Qt's item views take a double-click on a row other than the last one pressed as a simple
        // press. The single click makes this row the pressed one, so the double-click after it
        // counts as such.
        QTest::mouseClick(viewport, Qt::LeftButton, {}, row);
        QTest::mouseDClick(viewport, Qt::LeftButton, {}, row);
        QCoreApplication::processEvents();
        auto *details = root->findChild<QDialog *>(QStringLiteral("details_dialog"));
        QVERIFY(details);
        QVERIFY(details->windowTitle().contains(QStringLiteral("e3.pdf")));
        QVERIFY(dialogs->opened_folders.isEmpty());
    }

    // Goes through the three cases: an empty list clears without asking, "no" leaves both list and
    // status as they were, and "yes" empties the list, the table, the count and the preview.
    void clearing_asks_first() {
        gui->list()._on_clear_list(); // empty: no question
        QCOMPARE(dialogs->count_shown("question"), 0);

        // Both files hold the same invoice, so the status speaks of 2 files but 1 invoice, counts
        // 587.98 once and reports one duplicate.
        add_files({copy_file(PDF_SAMPLE, path("in"), "a.pdf"),
                   copy_file(PDF_SAMPLE, path("in"), "b.pdf")});
        dialogs->yes_no_answers.push_back(false);
        gui->list()._on_clear_list();
        QCOMPARE(dialogs->last_shown("question")->title, QStringLiteral("确认"));
        QCOMPARE(
            dialogs->last_shown("question")->text,
            QStringLiteral("确定要清空文件列表吗？\n只是从列表中移除，文件本身不会被删除或改动。"));
        QCOMPARE(gui->session().file_list.size(), std::size_t(2));
        QCOMPARE(gui->shell().status_label()->text(),
                 QStringLiteral(
                     "已添加 2 个文件；共 2 个文件，1 张发票，价税合计 587.98 元；1 个重复副本"));

        dialogs->yes_no_answers.push_back(true);
        gui->list()._on_clear_list();
        QCOMPARE(gui->session().file_list.size(), std::size_t(0));
        QCOMPARE(gui->session().file_model->rowCount(), 0);
        QCOMPARE(gui->shell().status_label()->text(), QStringLiteral("列表已清空"));
        QCOMPARE(gui->list().file_count_label()->text(), QStringLiteral("0 个文件"));
        QCOMPARE(gui->rules().preview_label()->text(), QStringLiteral("未添加文件"));
    }

    // Compares the window with the engine instead of with fixed names, so a rule field added to
    // the options is covered without changing the test. The three files differ in format and in
    // the case of their extension.
    void every_rule_field_names_every_entry() {
        const QStringList paths = {copy_file(PDF_SAMPLE, path("in"), "p1.pdf"),
                                   copy_file(PDF_SAMPLE_2, path("in"), "p2.PDF"),
                                   copy_file(OFD_SAMPLE, path("in"), "o1.ofd")};
        add_files(paths);
        for (const std::string &option : gui->session().rule_options) {
            const QString text = QString::fromStdString(option);
            choose_rule(0, text);
            // The same engine rule applied to a fresh parse of each file.
            rename_engine::RenameEngine oracle;
            oracle.set_rule(0, rename_engine::get_rule_field_by_name(option));
            QStringList expected;
            for (const QString &p : paths)
                expected << QString::fromStdString(
                    oracle.generate_preview_name(invoice_parser::parse_invoice(p.toStdString())));
            // This has to come before the replacement below: the list keeps the engine's own
            // result even for "无", and only the table and the preview show the hint.
            QCOMPARE(new_names(), expected);
            if (text == QStringLiteral("无")) // no rule at all: the rows ask for one
                expected = QStringList(paths.size(), QStringLiteral("请在右侧选择命名规则"));
            QCOMPARE(column(2), expected);
            QCOMPARE(gui->rules().preview_label()->text(), expected.front());
            QCOMPARE(gui->rules().custom_entries()[0]->isEnabled(),
                     text == QStringLiteral("自定义内容"));
        }
    }

    // Follows two custom parts through typing, separator changes, input-method text, switching a
    // slot off and on, and a file that disappears. The names must follow at each step without a
    // new add.
    void custom_text_and_separator_change_every_name() {
        add_files({copy_file(PDF_SAMPLE, path("in"), "a.pdf"),
                   copy_file(OFD_SAMPLE, path("in"), "b.ofd")});
        choose_rule(0, QStringLiteral("自定义内容"));
        QTest::keyClicks(gui->rules().custom_entries()[0], QStringLiteral("ABC"));
        QCOMPARE(new_names(), QStringList({"ABC.pdf", "ABC.ofd"}));
        QCOMPARE(gui->rules().preview_label()->text(), QStringLiteral("ABC.pdf"));

        choose_rule(1, QStringLiteral("自定义内容"));
        QVERIFY(gui->rules().custom_entries()[1]->isEnabled());
        // The typed text " x/y. " becomes "x／y": the blanks at the ends and the final dot go, and
        // the slash, not allowed in a file name, turns into its full-width form. With "ABC" and
        // the separator the result is "ABC_x／y".
        QTest::keyClicks(gui->rules().custom_entries()[1], QStringLiteral(" x/y. "));
        QCOMPARE(new_names(), QStringList({"ABC_x／y.pdf", "ABC_x／y.ofd"}));

        // clear() changes the text from code, not from the keyboard. The Backspace in the box, by
        // now empty, adds the key event that a user's edit would bring, and the parts are then
        // joined with nothing between them.
        gui->rules().separator_entry()->clear();
        QTest::keyClick(gui->rules().separator_entry(), Qt::Key_Backspace);
        QCOMPARE(gui->session().engine.separator(), std::string());
        QCOMPARE(new_names(), QStringList({"ABCx／y.pdf", "ABCx／y.ofd"}));
        QTest::keyClicks(gui->rules().separator_entry(), QStringLiteral("-"));
        QCOMPARE(new_names(), QStringList({"ABC-x／y.pdf", "ABC-x／y.ofd"}));
        QCOMPARE(column(2), QStringList({"ABC-x／y.pdf", "ABC-x／y.ofd"}));

        // Text committed by an input method counts like typed text.
        QInputMethodEvent commit;
        // The commit lands at the cursor, giving " x/y. 报销". The dot and blank are now inside the
        // text and stay in the name; only at the end of a part are they dropped.
        commit.setCommitString(QStringLiteral("报销"));
        QApplication::sendEvent(gui->rules().custom_entries()[1], &commit);
        QCoreApplication::processEvents();
        QCOMPARE(new_names(), QStringList({"ABC-x／y. 报销.pdf", "ABC-x／y. 报销.ofd"}));
        // Puts the earlier text back from code. The Shift press that follows is a key event that
        // adds no character.
        gui->rules().custom_entries()[1]->setText(QStringLiteral(" x/y. "));
        QTest::keyClick(gui->rules().custom_entries()[1], Qt::Key_Shift);

        // Back to "无": the field is disabled but keeps its text, which leaves the names.
        choose_rule(1, QStringLiteral("无"));
        QVERIFY(!gui->rules().custom_entries()[1]->isEnabled());
        QCOMPARE(gui->rules().custom_entries()[1]->text(), QStringLiteral(" x/y. "));
        QCOMPARE(new_names(), QStringList({"ABC.pdf", "ABC.ofd"}));
        // Custom again: the text the field shows counts at once.
        choose_rule(1, QStringLiteral("自定义内容"));
        QCOMPARE(new_names(), QStringList({"ABC-x／y.pdf", "ABC-x／y.ofd"}));

        // A first file gone from disk shows its current name in the preview.
        QFile::remove(path("in/a.pdf"));
        // The slot is already "无", so the rules do not change; choosing it again only makes the
        // window work out the names anew and notice that a.pdf is gone. The second row keeps its
        // proposed name.
        choose_rule(2, QStringLiteral("无"));
        QCOMPARE(gui->rules().preview_label()->text(), QStringLiteral("a.pdf"));
        QCOMPARE(new_names(), QStringList({"a.pdf", "ABC-x／y.ofd"}));
    }

    // Guards against names made from an earlier parse: the path stays the same while the content
    // becomes another invoice.
    void a_changed_file_is_parsed_again() {
        const QString file = copy_file(PDF_SAMPLE, path("in"), "a.pdf");
        add_files({file});
        choose_rule(0, QStringLiteral("发票号码"));
        const QString number = gui->rules().preview_label()->text();
        // Another invoice's content under the same path: its number must follow.
        QFile::remove(file);
        copy_file(PDF_SAMPLE_2, path("in"), "a.pdf");
        rename_engine::RenameEngine oracle;
        oracle.set_rule(0, rename_engine::RuleField::INVOICE_NUMBER);
        const QString expected = QString::fromStdString(
            oracle.generate_preview_name(invoice_parser::parse_invoice(file.toStdString())));
        // Choosing the same rule again is what makes the window look at the file anew; the rule
        // itself stays as it was.
        choose_rule(0, QStringLiteral("发票号码"));
        QCOMPARE(gui->rules().preview_label()->text(), expected);
        // Makes sure the two samples have different numbers. If they were equal, the comparison
        // above would also pass with the old parse.
        QVERIFY(expected != number);
    }

    void browse_sets_the_save_folder() {
        // An empty path is the scripted answer for a cancelled folder dialog; the save folder box
        // must stay empty after it.
        dialogs->folder_answers.push_back({});
        gui->rules()._on_browse_directory();
        QCOMPARE(dialogs->last_shown("folder")->title, QStringLiteral("选择保存目录"));
        QCOMPARE(gui->rules().dir_entry()->text(), QString());
        dialogs->folder_answers.push_back(path("out"));
        gui->rules()._on_browse_directory();
        // In the system's separators, as typed on Windows (the dialog gives "/" there too).
        QCOMPARE(gui->rules().dir_entry()->text(), QDir::toNativeSeparators(path("out")));
        QCOMPARE(gui->session().engine.save_directory(),
                 QDir::toNativeSeparators(path("out")).toStdString());
    }

    void empty_list_only_warns() {
        gui->run()._on_start_rename();
        QCOMPARE(dialogs->count_shown("question"), 0);
        QCOMPARE(dialogs->last_shown("warning")->title, QStringLiteral("警告"));
        QCOMPARE(dialogs->last_shown("warning")->text, QStringLiteral("请先添加要重命名的文件！"));
    }

    void answering_no_renames_nothing_but_keeps_the_folder() {
        add_files({copy_file(PDF_SAMPLE, path("in"), "a.pdf")});
        choose_rule(0, QStringLiteral("自定义内容"));
        QTest::keyClicks(gui->rules().custom_entries()[0], QStringLiteral("X"));
        QDir().mkpath(path("out"));
        // The padding includes U+3000, the full-width blank that Chinese input methods type. The
        // question and the engine must both show the folder without it.
        gui->rules().dir_entry()->setText(QStringLiteral(" \u3000 %1 ").arg(path("out")));
        dialogs->yes_no_answers.push_back(false);
        gui->run()._on_start_rename();
        settle();
        QCOMPARE(dialogs->last_shown("question")->title, QStringLiteral("确认"));
        QCOMPARE(dialogs->last_shown("question")->text,
                 QStringLiteral("确定要将 1 个文件复制到 %1 吗？")
                     .arg(QDir::toNativeSeparators(path("out"))));
        // The folder reaches the engine before the question is answered, so a "no" stops the
        // copying but does not undo the setting.
        QCOMPARE(gui->session().engine.save_directory(), path("out").toStdString());
        QCOMPARE(files_in(path("in")), QStringList({"a.pdf"}));
        QCOMPARE(dialogs->count_shown("info"), 0);
    }

    void renaming_in_place_numbers_equal_names() {
        add_files({copy_file(PDF_SAMPLE, path("in"), "a.pdf"),
                   copy_file(PDF_SAMPLE_2, path("in"), "b.pdf")});
        choose_rule(0, QStringLiteral("自定义内容"));
        QTest::keyClicks(gui->rules().custom_entries()[0], QStringLiteral("X"));
        // A save folder of blanks only counts as none, so the files are renamed where they are
        // instead of being copied into a folder named with spaces.
        gui->rules().dir_entry()->setText(QStringLiteral("   "));

        dialogs->yes_no_answers.push_back(true);
        gui->run()._on_start_rename();
        // Checked before settle(): the button goes off as soon as the run starts, which keeps a
        // second run from being started on the same files.
        QVERIFY(!gui->run().rename_btn()->isEnabled());
        QCOMPARE(gui->run().rename_btn()->text(), QStringLiteral("处理中..."));
        settle();
        QVERIFY(gui->run().rename_btn()->isEnabled());
        QCOMPARE(gui->run().rename_btn()->text(), QStringLiteral("开始重命名"));
        // files_in() sorts by name, so the numbered file comes first here, while the rows below
        // keep the order of adding: a.pdf took the free name "X.pdf" and b.pdf, next in line, the
        // counter (1).
        QCOMPARE(files_in(path("in")), QStringList({"X(1).pdf", "X.pdf"}));
        QCOMPARE(column(0), QStringList({"X.pdf", "X(1).pdf"})); // the names the files now have
        QCOMPARE(column(1), QStringList({"已完成", "已完成"}));
        QCOMPARE(column(2), QStringList({"X.pdf", "X(1).pdf"}));
        QCOMPARE(gui->session().file_model->index(1, 1).data(Qt::ForegroundRole).value<QColor>(),
                 QColor(Colors::SUCCESS));
        QCOMPARE(gui->shell().status_label()->text(),
                 QStringLiteral("完成！已成功重命名 2 个文件"));
        QCOMPARE(dialogs->last_shown("info")->title, QStringLiteral("完成"));
        QCOMPARE(dialogs->last_shown("info")->text, QStringLiteral("全部 2 个文件重命名成功！"));
        const auto entries = gui->session().file_list.snapshot();
        // The entry's path follows the rename. With the old path, the second run below would look
        // for a file that no longer exists.
        QCOMPARE(QString::fromStdString(entries[1].path), path("in/X(1).pdf"));

        // Again with nothing changed: every file stays where it is, and nothing is asked.
        const int questions = dialogs->count_shown("question");
        gui->run()._on_start_rename();
        settle();
        QCOMPARE(dialogs->count_shown("question"), questions);
        QCOMPARE(files_in(path("in")), QStringList({"X(1).pdf", "X.pdf"}));
        QCOMPARE(column(1), QStringList({"已是目标名称", "已是目标名称"}));
        QCOMPARE(gui->shell().status_label()->text(),
                 QStringLiteral(
                     "没有需要处理的文件：成功 0 个，未识别 0 个，失败 0 个，已是目标名称 2 个"));
    }

    void copying_into_a_folder_never_replaces() {
        add_files({copy_file(PDF_SAMPLE, path("in"), "a.pdf"),
                   copy_file(PDF_SAMPLE_2, path("in"), "b.pdf")});
        choose_rule(0, QStringLiteral("自定义内容"));
        QTest::keyClicks(gui->rules().custom_entries()[0], QStringLiteral("X"));
        QDir().mkpath(path("out"));
        gui->rules().dir_entry()->setText(path("out") + "  ");
        start_run_and_settle();
        QCOMPARE(files_in(path("out")), QStringList({"X(1).pdf", "X.pdf"}));
        QCOMPARE(files_in(path("in")), QStringList({"a.pdf", "b.pdf"}));
        // The rows show the names written, and the tooltip the copy.
        QCOMPARE(column(2), QStringList({"X.pdf", "X(1).pdf"}));
        QCOMPARE(column(1), QStringList({"已完成", "已完成"}));
        // Only the first line of the tooltip is compared where further lines may follow the
        // outcome.
        const auto tooltip = [this](int row) {
            return gui->session().file_model->index(row, 1).data(Qt::ToolTipRole).toString();
        };
        QCOMPARE(tooltip(1).split('\n').front(),
                 QStringLiteral("已复制为 ") + QDir::toNativeSeparators(path("out") + "/X(1).pdf"));
        QCOMPARE(dialogs->last_shown("info")->text,
                 QStringLiteral("全部 2 个文件已复制到 %1！")
                     .arg(QDir::toNativeSeparators(path("out"))));
        QCOMPARE(gui->shell().status_label()->text(),
                 QStringLiteral("完成！已成功复制 2 个文件到 %1")
                     .arg(QDir::toNativeSeparators(path("out"))));
        QFile copy(path("out/X(1).pdf"));
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QFile original(PDF_SAMPLE_2);
        QVERIFY(original.open(QIODevice::ReadOnly));
        // Comparing the bytes ties the counter to the right source: X(1).pdf has to be the second
        // file and not another copy of the first.
        QCOMPARE(copy.readAll(), original.readAll());

        // The same run again finds both copies made and copies nothing: nothing is asked.
        const int questions = dialogs->count_shown("question");
        gui->run()._on_start_rename();
        settle();
        QCOMPARE(dialogs->count_shown("question"), questions);
        QCOMPARE(files_in(path("out")), QStringList({"X(1).pdf", "X.pdf"}));
        QCOMPARE(column(1), QStringList({"已是目标名称", "已是目标名称"}));
        QCOMPARE(column(2), QStringList({"X.pdf", "X(1).pdf"}));
        QCOMPARE(tooltip(1), QStringLiteral("保存目录中已有内容相同的“X(1).pdf”，复制时跳过"));
        QCOMPARE(gui->shell().status_label()->text(),
                 QStringLiteral(
                     "没有需要处理的文件：成功 0 个，未识别 0 个，失败 0 个，已是目标名称 2 个"));

        // A copy changed since (same size, other bytes) is no copy of its file any more: that
        // file alone is copied again, under the next free counter, and each row then shows
        // the name its file has in the save folder.
        QFile changed(path("out/X.pdf"));
        // ReadWrite opens the file without cutting it to zero length, so the size stays the same
        // and only a comparison of the contents can notice the change.
        QVERIFY(changed.open(QIODevice::ReadWrite));
        const QByteArray first = changed.read(1);
        // Reading one byte moved the position to 1; without going back, the write would change the
        // second byte, perhaps to the value it already has.
        changed.seek(0);
        // Picks a byte that is sure to differ: "x" normally, "y" if the file already begins with
        // "x".
        changed.write(first == "x" ? "y" : "x");
        changed.close();
        QEvent back(QEvent::WindowActivate); // from the file manager
        QApplication::sendEvent(root.get(), &back);
        // The activation makes the window check the save folder again, and the new statuses may
        // arrive later, so the comparison is repeated until it holds or times out.
        QTRY_COMPARE(column(1), QStringList({"名称冲突", "已是目标名称"}));
        // "X.pdf" is taken by the changed copy and "X(1).pdf" by the copy of b.pdf, so 2 is the
        // first free counter for a.pdf.
        QCOMPARE(column(2), QStringList({"X(2).pdf", "X(1).pdf"}));
        dialogs->yes_no_answers.push_back(true);
        gui->run()._on_start_rename();
        settle();
        QCOMPARE(
            dialogs->last_shown("question")->text,
            QStringLiteral("确定要将 1 个文件复制到 %1 吗？\n其中 1 个名称已被占用，将加上序号，"
                           "如 X(1).pdf。\n1 个文件已是目标名称，保持原样。")
                .arg(QDir::toNativeSeparators(path("out"))));
        QCOMPARE(files_in(path("out")), QStringList({"X(1).pdf", "X(2).pdf", "X.pdf"}));
        QCOMPARE(column(1), QStringList({"已完成", "已是目标名称"}));
        QCOMPARE(column(2), QStringList({"X(2).pdf", "X(1).pdf"}));
        QCOMPARE(tooltip(1).split('\n').front(),
                 QStringLiteral("保存目录中已有内容相同的 ") +
                     QDir::toNativeSeparators(path("out") + "/X(1).pdf") + "，未再复制");
        QFile second_copy(path("out/X(2).pdf"));
        QVERIFY(second_copy.open(QIODevice::ReadOnly));
        QFile first_original(PDF_SAMPLE);
        QVERIFY(first_original.open(QIODevice::ReadOnly));
        QCOMPARE(second_copy.readAll(), first_original.readAll());
        QCOMPARE(files_in(path("in")), QStringList({"a.pdf", "b.pdf"}));
    }

    void closing_during_a_run_leaves_only_whole_copies() {
        QStringList paths;
        // 4 << 20 is 4,194,304 bytes for each of the eight files, 32 MiB in all, so that writing
        // takes long enough for the window to be closed in between.
        const QByteArray content(4 << 20, 'x'); // large enough to be caught mid-run
        for (int i = 0; i < 8; ++i) {
            QFile file(path(QStringLiteral("in/f%1.pdf").arg(i)));
            QDir().mkpath(path("in"));
            QVERIFY(file.open(QIODevice::WriteOnly));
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
        // Close while a copy is being written: it is finished, nothing after it is started.
        QElapsedTimer waited;
        waited.start();
        // Looks every 200 microseconds for the first file in the save folder, for ten seconds at
        // most. No events are handled meanwhile, so the run advances only through its own thread.
        while (files_in(path("out")).isEmpty() && waited.elapsed() < 10000)
            QThread::usleep(200);
        // Destroying the window has to wait for the copy being written, as the files are examined
        // directly afterwards.
        gui.reset();
        const QStringList copies = files_in(path("out"));
        QVERIFY(!copies.isEmpty());
        // Fewer than eight copies show that the run was cut short. All eight would mean that it
        // had finished before the window closed and that the test had caught nothing.
        QVERIFY(copies.size() < 8);
        for (const QString &name : copies) {
            QFile copy(path("out/" + name));
            QVERIFY(copy.open(QIODevice::ReadOnly));
            QCOMPARE(copy.size(), qint64(content.size()));
        }
        QCOMPARE(files_in(path("in")).size(), 8);
    }

    // The workers' results arrive while the window keeps changing rules and deleting rows.
    void workers_race_the_window() {
        QStringList first, second;
        for (int i = 0; i < 16; ++i) {
            first << copy_file(PDF_SAMPLE, path("in"), QStringLiteral("a%1.pdf").arg(i));
            second << copy_file(OFD_SAMPLE, path("in"), QStringLiteral("b%1.ofd").arg(i));
        }
        // All 32 files get the same proposed name apart from the extension, so the run has to hand
        // out counters while names, rows and files keep changing.
        choose_rule(0, QStringLiteral("自定义内容"));
        QTest::keyClicks(gui->rules().custom_entries()[0], QStringLiteral("N"));
        dialogs->file_answers.push_back(first);
        gui->adder()._on_add_files();
        QElapsedTimer waited;
        waited.start();
        bool run_started = false;
        // The limit of 60 seconds turns a run that never ends into a failed check after the loop
        // instead of a test that hangs.
        while (waited.elapsed() < 60000) {
            // Results of the workers reach the window while events are handled, so they come in
            // between the edits below.
            QCoreApplication::processEvents();
            // Typing "-" and deleting it again changes the separator twice in each round, and the
            // names are worked out anew under the running workers.
            QTest::keyClicks(gui->rules().separator_entry(), QStringLiteral("-"));
            QTest::keyClick(gui->rules().separator_entry(), Qt::Key_Backspace);
            // Starts the run at the first listed row, once only, then adds the second batch and
            // deletes a row in the same round. This makes adding, renaming and deleting overlap.
            if (!run_started && gui->session().file_list.size() > 0) {
                run_started = true;
                dialogs->yes_no_answers.push_back(true);
                gui->run()._on_start_rename();
                dialogs->file_answers.push_back(second);
                gui->adder()._on_add_files();
                gui->list().file_tree()->selectionModel()->select(
                    gui->session().file_model->index(1, 0),
                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
                gui->list()._on_delete_selected();
            }
            if (run_started && gui->run().rename_btn()->isEnabled())
                break;
        }
        QVERIFY(run_started);
        QVERIFY(gui->run().rename_btn()->isEnabled());
        settle();
        // 16 PDF and 16 OFD files make 32. The count must hold even with a row deleted, since
        // removing a row leaves its file on disk.
        QCOMPARE(files_in(path("in")).size(), 32); // nothing lost, nothing replaced
        // A rename finished by a worker must also reach the entry, or the list would keep a path
        // that no longer exists.
        for (const auto &item : gui->session().file_list.snapshot())
            QVERIFY(QFile::exists(QString::fromStdString(item.path)));
    }

    void failures_are_counted_and_reported() {
        QStringList paths;
        for (int i = 0; i < 23; ++i)
            paths << copy_file(i % 2 ? PDF_SAMPLE : PDF_SAMPLE_2, path("in"),
                               QStringLiteral("f%1.pdf").arg(i, 2, 10, QChar('0')));
        add_files(paths);
        choose_rule(0, QStringLiteral("自定义内容"));
        QTest::keyClicks(gui->rules().custom_entries()[0], QStringLiteral("X"));
        // Gone before the run: each is reported with its reason, the others are renamed.
        for (int i = 0; i < 22; ++i)
            QFile::remove(paths[i]);
        start_run_and_settle();
        QCOMPARE(column(1).count(QStringLiteral("失败")), 22);
        QCOMPARE(gui->session().file_model->index(0, 1).data(Qt::ForegroundRole).value<QColor>(),
                 QColor(Colors::ERROR));
        QCOMPARE(gui->session()
                     .file_model->index(0, 1)
                     .data(Qt::ToolTipRole)
                     .toString()
                     .split('\n')
                     .front(),
                 QStringLiteral("文件已不存在"));
        // The files that are gone use up no name, so the one survivor, f22, gets "X.pdf" without a
        // counter.
        QCOMPARE(files_in(path("in")), QStringList({"X.pdf"}));
        QCOMPARE(gui->shell().status_label()->text(),
                 QStringLiteral("完成！成功 1 个，未识别 0 个，失败 22 个"));
        QStringList expected = {QStringLiteral("重命名完成！"),
                                QStringLiteral("成功 1 个，未识别 0 个，失败 22 个"), QString(),
                                QStringLiteral("失败的文件：")};
        // The report names the first 20 failures, f00 to f19, and sums up the rest: 22 - 20 = 2.
        for (int i = 0; i < 20; ++i)
            expected << QStringLiteral("f%1.pdf：文件已不存在").arg(i, 2, 10, QChar('0'));
        expected << QStringLiteral("……另有 2 个失败");
        QCOMPARE(dialogs->last_shown("info")->text.split('\n'), expected);
    }

    // The help named a status the window never shows (待识别), left out a rule the boxes offer
    // (备注) and the statuses a picture or a check gives, called 自定义内容 自定义, said nothing
    // of photos and scans or of the copy a save folder makes: it speaks of the window as it is.
    // A first start proposes 开票日期, 销售方名称 and 价税合计 rather than six 无; the user's own
    // choice comes back at the next start.
    void a_first_start_proposes_common_rules() {
        // init() has already opened a window as for a later start, so it is closed first and
        // opened again with the flag set.
        finish();
        first_start = true;
        QVERIFY(start());
        // One test object serves all the test functions, so the flag would otherwise carry over to
        // every window opened later.
        first_start = false;
        const auto &combos = gui->rules().rule_combos();
        QCOMPARE(combos[0]->currentText(), QStringLiteral("开票日期"));
        QCOMPARE(combos[1]->currentText(), QStringLiteral("销售方名称"));
        QCOMPARE(combos[2]->currentText(), QStringLiteral("价税合计"));
        QCOMPARE(combos[3]->currentText(), QStringLiteral("无"));
        QCOMPARE(gui->session().engine.rules()[1].field, rename_engine::RuleField::SELLER_NAME);
        add_files({copy_file(PDF_SAMPLE, path("in"), "a.pdf")});
        // Traces the three proposed rules: the date, the seller and the total, joined by "_", with
        // the file's own extension added.
        QCOMPARE(column(FileTreeModel::NEW_NAME)[0],
                 QStringLiteral("2022-12-07_成都京东世纪贸易有限公司_587.98.pdf"));
        choose_rule(2, QStringLiteral("无"));
        // The same settings must outlast the window. Slot 2 is the telling one: falling back to
        // the proposals would bring back 价税合计 instead of the user's "无".
        close_window();
        open_window();
        QCOMPARE(gui->rules().rule_combos()[2]->currentText(), QStringLiteral("无"));
        QCOMPARE(gui->rules().rule_combos()[0]->currentText(), QStringLiteral("开票日期"));
    }

    // 常用规则: a set chosen from the list fills the slots; the slots saved under a name come
    // back in the list, at the next start too.
    void rule_sets_are_chosen_and_saved_by_name() {
        QComboBox *presets = gui->rules().preset_combo();
        QStringList offered;
        for (int i = 0; i < presets->count(); ++i)
            offered << presets->itemText(i);
        // The added parentheses keep the commas of the braced list from being taken as separate
        // macro arguments.
        QCOMPARE(offered, (QStringList{"常用规则…", "报销常用", "按月归档"}));
        presets->setCurrentIndex(2);
        // setCurrentIndex() does not emit activated(), which Qt sends only for a choice made by
        // the user, so the test sends it itself.
        emit presets->activated(2);
        const auto &combos = gui->rules().rule_combos();
        QCOMPARE(combos[0]->currentText(), QStringLiteral("开票日期"));
        QCOMPARE(combos[1]->currentText(), QStringLiteral("发票号码"));
        QCOMPARE(combos[2]->currentText(), QStringLiteral("销售方名称"));
        QCOMPARE(gui->session().engine.rules()[1].field, rename_engine::RuleField::INVOICE_NUMBER);
        // The box goes back to its heading after a choice, so the same set can be chosen twice in
        // a row.
        QCOMPARE(presets->currentIndex(), 0);

        choose_rule(3, QStringLiteral("自定义内容"));
        gui->rules().custom_entries()[3]->setText(QStringLiteral("报销"));
        dialogs->text_answers.push_back(QStringLiteral("我的规则"));
        QTest::mouseClick(gui->rules().save_preset_btn(), Qt::LeftButton);
        QCOMPARE(presets->itemText(presets->count() - 1), QStringLiteral("我的规则"));
        presets->setCurrentIndex(1);
        // This set clears slot 3, so the 报销 found after reopening can only come from the saved set
        // and not from the slots as they last stood.
        emit presets->activated(1); // 报销常用
        QCOMPARE(combos[3]->currentText(), QStringLiteral("无"));
        close_window();
        open_window();
        // Fetched again because the pointers taken before close_window() belong to the former
        // window. The saved set is the last entry, hence count() - 1.
        QComboBox *again = gui->rules().preset_combo();
        again->setCurrentIndex(again->count() - 1);
        emit again->activated(again->count() - 1);
        QCOMPARE(gui->rules().rule_combos()[3]->currentText(), QStringLiteral("自定义内容"));
        QCOMPARE(gui->rules().custom_entries()[3]->text(), QStringLiteral("报销"));
        QCOMPARE(gui->session().engine.rules()[3].custom_value, std::string("报销"));
    }

    // Tab goes along the rule rows as they stand (slot, its text, next slot), passing over a
    // text box that takes nothing, which looks greyed.
    void tab_follows_the_rule_rows_and_disabled_boxes_look_it() {
        root->show();
        QVERIFY(QTest::qWaitForWindowExposed(root.get()));
        root->activateWindow();
        // Qt reports a focus widget only while one of the application's windows is active, so the
        // checks below depend on this wait.
        QVERIFY(QTest::qWaitForWindowActive(root.get()));
        const auto &combos = gui->rules().rule_combos();
        const auto &entries = gui->rules().custom_entries();
        QVERIFY(entries[0]->styleSheet().contains(QStringLiteral("QLineEdit:disabled")));
        combos[0]->setFocus();
        QTest::keyClick(combos[0], Qt::Key_Tab);
        // The text box of slot 0 is disabled at this point and cannot take the focus, so one Tab
        // leads straight to the next slot. Once 自定义内容 is chosen, the same Tab stops at the box
        // first.
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(combos[1]));
        combos[0]->setCurrentIndex(combos[0]->findText(QStringLiteral("自定义内容")));
        emit combos[0]->activated(combos[0]->currentIndex());
        QVERIFY(entries[0]->isEnabled());
        combos[0]->setFocus();
        QTest::keyClick(combos[0], Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(entries[0]));
        QTest::keyClick(entries[0], Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(combos[1]));
    }

    // Ties the help to the window: an entry added to the rule boxes fails here until the help has
    // a line for it. The statuses are a fixed list and have to be extended by hand.
    void help_names_what_the_window_shows() {
        const QString help = invoice_renamer_gui::help_text();
        QComboBox *combo = gui->rules().rule_combos()[0];
        for (int i = 0; i < combo->count(); ++i)
            QVERIFY2(help.contains("   - " + combo->itemText(i) + QStringLiteral("：")),
                     qPrintable(combo->itemText(i)));
        for (const char *status : {"待处理", "名称冲突", "重复发票", "缺少字段", "识别可能有误",
                                   "核对", "未识别", "已是目标名称", "未选择规则", "没有读取权限",
                                   "没有写入权限", "文件已不存在", "已完成", "失败", "已归档"})
            QVERIFY2(help.contains(QStringLiteral("\"%1\"").arg(QString::fromUtf8(status))) ||
                         help.contains(QString::fromUtf8(status) + QStringLiteral("：")) ||
                         help.contains(QString::fromUtf8(status) + QStringLiteral("、")),
                     status);
        QVERIFY(!help.contains(QStringLiteral("待识别")));
        for (const char *word : {"照片", "扫描件", "拖", "右键点击文件", "复制到该目录"})
            QVERIFY2(help.contains(QString::fromUtf8(word)), word);
        gui->help()._show_about_dialog();
        QVERIFY(dialogs->last_shown("info")->text.contains(QStringLiteral("照片")));
    }

    void help_shows_its_lines_and_about_its_text() {
        gui->help()._show_instruction_dialog();
        // The handler has returned while the dialog is open, so it is modal without blocking its
        // caller; otherwise the test would stop at the call above.
        auto *dialog = root->findChild<QDialog *>(QStringLiteral("instruction_dialog"));
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("使用说明"));
        QCOMPARE(dialog->size(), QSize(560, 520));
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
        auto *text = dialog->findChild<QTextEdit *>(QStringLiteral("instruction_text"));
        QVERIFY(text->isReadOnly());
        const QString shown = text->toPlainText();
        QCOMPARE(shown, invoice_renamer_gui::help_text());
        QStringList lines = shown.split('\n');
        // Splitting text that ends with a line break leaves an empty last piece. It is taken off
        // here, so the count of 85 covers real lines only.
        QCOMPARE(lines.takeLast(), QString()); // every line ends with a break
        QCOMPARE(lines.size(), 85);
        QCOMPARE(lines[0], QStringLiteral("一、软件简介"));
        // Four lines more for the parts beyond the first nine (金额(不含税) ... 发票类型), two
        // for the XML invoices and zip bundles.
        QCOMPARE(lines[53], QStringLiteral("五、快捷操作"));
        QVERIFY(lines[16].startsWith(QStringLiteral("   点击左侧面板的\"添加文件\"按钮")));
        QCOMPARE(lines[32], QStringLiteral("   - 无：不使用该项目"));
        QCOMPARE(lines[57], QStringLiteral("• 点击\"清空列表\"，可一次性移除所有文件。"));
        // What the window does besides: statuses, undo, export and sums, keys.
        for (const int heading : {60, 72, 80})
            QVERIFY2(lines[heading].startsWith(QStringLiteral("六")) ||
                         lines[heading].startsWith(QStringLiteral("七")) ||
                         lines[heading].startsWith(QStringLiteral("八")),
                     qPrintable(lines[heading]));
        QVERIFY(shown.contains(QStringLiteral("Ctrl+E 导出清单")));
        auto *close = dialog->findChild<QPushButton *>();
        QCOMPARE(close->text(), QStringLiteral("关 闭"));

        gui->help()._show_about_dialog();
        QCOMPARE(dialogs->last_shown("info")->title, QStringLiteral("关于我们"));
        // The version and date of the build, the licence, and no placeholder web address.
        const QString about = dialogs->last_shown("info")->text;
        // The version, date and publisher macros are joined with the neighbouring literals by the
        // compiler, so the build has to define them as string literals.
        QVERIFY(about.startsWith(QStringLiteral(
            "\n\n\n\nzazirov是一款支持 PDF、OFD 格式发票及发票照片、扫描件的批量重命名软件。"
            "\n\n版本: " INVOICE_VERSION "\n构建日期: " INVOICE_BUILD_DATE
            "\n\n许可证: GNU Affero 通用公共许可证第 3 版或更高版本 "
            "(AGPL-3.0-or-later)")));
        QVERIFY(about.contains(QStringLiteral("LICENSE")));
        // Where to ask names the build's publisher or project, nothing made up.
        QVERIFY(about.contains(QStringLiteral("\n发行者: " INVOICE_PUBLISHER)));
        QVERIFY(!shown.contains(QStringLiteral("岫澜")));
        // The first character tells whether the project address is empty; if it is, the help must
        // name the publisher instead.
        QVERIFY(shown.contains(
            QString::fromUtf8(INVOICE_PROJECT_URL[0] ? INVOICE_PROJECT_URL : INVOICE_PUBLISHER)));
        QVERIFY(!dialogs->last_shown("info")->text.contains(QStringLiteral("example")));
    }
};

// The application object has to exist before any widget, and the styles are set before init()
// opens the first window. The return value is zero only if no test failed, which is how the caller
// learns the result.
int main(int argc, char **argv) {
    QApplication app(argc, argv);
    invoice_renamer_gui::apply_styles(app);
    WindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "window_test.moc"
