// Paths as the window shows them and where its export dialog opens.
#include "shown_paths.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using invoice_renamer_gui::export_folder;
using invoice_renamer_gui::shown_path;

class ShownPathsTest : public QObject {
    Q_OBJECT

private slots:
    void paths_are_shown_in_the_systems_separators() {
#ifdef Q_OS_WIN
        QCOMPARE(shown_path(QStringLiteral("C:/发票/清单.xlsx")),
                 QStringLiteral("C:\\发票\\清单.xlsx"));
        QCOMPARE(shown_path(QStringLiteral("C:/发票\\子/a.pdf")),
                 QStringLiteral("C:\\发票\\子\\a.pdf"));
#else
        QCOMPARE(shown_path(QStringLiteral("/home/a/发票/清单.xlsx")),
                 QStringLiteral("/home/a/发票/清单.xlsx"));
#endif
    }

    void the_export_dialog_opens_where_the_invoices_are() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString root = dir.path();
        QDir(root).mkpath(QStringLiteral("发票/三月/出差"));
        QDir(root).mkpath(QStringLiteral("发票/四月"));
        const QString documents = QStringLiteral("/documents");
        const QString march = root + "/发票/三月";
        // One folder: that one; several: the one they share; the file names need not exist.
        QCOMPARE(export_folder({march + "/a.pdf", march + "/b.ofd"}, documents), shown_path(march));
        QCOMPARE(export_folder({march + "/出差/a.pdf", root + "/发票/四月/b.pdf"}, documents),
                 shown_path(root + "/发票"));
        QCOMPARE(export_folder({QDir::toNativeSeparators(march + "/出差/a.pdf")}, documents),
                 shown_path(march + "/出差"));
        // Nothing listed, or only what has gone: 文档.
        QCOMPARE(export_folder({}, documents), documents);
        QCOMPARE(export_folder({root + "/gone/a.pdf"}, documents), documents);
        // Sharing only the root: the first invoice's own folder, not the root.
        QCOMPARE(export_folder({march + "/a.pdf", QStringLiteral("/x/b.pdf")}, documents),
                 shown_path(march));
    }
};

QTEST_GUILESS_MAIN(ShownPathsTest)
#include "shown_paths_test.moc"
