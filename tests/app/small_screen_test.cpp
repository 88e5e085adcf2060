// The window on a 1366 x 768 laptop at 125 % scaling (the offscreen screen of this suite:
// 1093 x 614 of the window's pixels), with a remembered place on a monitor that is gone, and
// the folders and paths it shows.
#include "screen_fit.h"
#include "settings_store.h"
#include "shown_paths.h"
#include "window_fixture.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QTest>

namespace {

const QString PDF_SAMPLE = SAMPLES + "/pdf/digital-normal-shenzhen-huichailv.pdf";

// The window and its frame on the screen, with room for the frame Windows draws (the
// offscreen platform draws none).
bool on_screen(const QWidget *window) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QSize framed = window->size().grownBy(invoice_renamer_gui::TYPICAL_FRAME);
    return screen.contains(window->frameGeometry()) && framed.width() <= screen.width() &&
           framed.height() <= screen.height();
}

QString where(const QWidget *window) {
    const QRect g = window->frameGeometry();
    return QStringLiteral("%1,%2 %3x%4").arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height());
}

} // namespace

class SmallScreenTest : public WindowFixture {
    Q_OBJECT

private slots:
    void init() { QVERIFY(start()); }
    void cleanup() { finish(); }

    void the_first_window_fits_the_laptop_with_its_status_line() {
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        QCOMPARE(screen.size(), QSize(1093, 614));
        QCOMPARE(root->size(), QSize(1077, 575));
        QVERIFY2(on_screen(root.get()), qPrintable(where(root.get())));
        QVERIFY(root->minimumHeight() <= root->height());
        root->show();
        QVERIFY(QTest::qWaitForWindowExposed(root.get()));
        QLabel *status = gui->shell().status_label();
        QVERIFY(status->isVisible());
        const QRect line(status->mapToGlobal(QPoint(0, 0)), status->size());
        QVERIFY2(screen.contains(line), "the status line is off the screen");
    }

    void a_place_on_a_monitor_that_is_gone_comes_back() {
        // Saved where a second monitor to the right was.
        QByteArray saved;
        {
            QMainWindow elsewhere;
            elsewhere.setGeometry(2400, 120, 1100, 700);
            saved = elsewhere.saveGeometry();
        }
        close_window();
        invoice_renamer_gui::open_settings()->setValue(QStringLiteral("window/geometry"), saved);
        open_window();
        QVERIFY2(on_screen(root.get()), qPrintable(where(root.get())));
    }

    void the_export_dialog_opens_where_the_invoices_are() {
        const QString march = path(QStringLiteral("发票/三月"));
        add_files({copy_file(PDF_SAMPLE, march, QStringLiteral("一.pdf")),
                   copy_file(PDF_SAMPLE, march + "/出差", QStringLiteral("二.pdf"))});
        const QString xlsx = march + QStringLiteral("/清单.xlsx");
        dialogs->save_answers.push_back(xlsx);
        gui->exporter()._on_export_list();
        // After the save dialog the export asks whether to open the list (closed here).
        const auto *saved = dialogs->last_shown("save");
        QVERIFY(saved);
        QVERIFY2(
            saved->text.startsWith(
                invoice_renamer_gui::shown_path(march + QStringLiteral("/发票清单.xlsx")) + "|"),
            qPrintable(saved->text));
        // The path in the status line in the system's separators (C:\发票\三月\清单.xlsx).
        QCOMPARE(
            gui->shell().status_label()->text(),
            QStringLiteral("已导出 2 个文件的清单: %1").arg(invoice_renamer_gui::shown_path(xlsx)));
        // A save folder picked in the dialog (which gives "/" on Windows too) reads as typed.
        const QString copies = path(QStringLiteral("复制到/四月"));
        dialogs->folder_answers.push_back(copies);
        gui->rules()._on_browse_directory();
        QCOMPARE(gui->rules().dir_entry()->text(), invoice_renamer_gui::shown_path(copies));
    }
};

QTEST_MAIN(SmallScreenTest)
#include "small_screen_test.moc"
