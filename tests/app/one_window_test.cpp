// One window per user session, as the window meets it: a later start's files, relative to its
// own working folder, are listed by the running window, which comes to the front.
#include "one_window.h"
#include "window_fixture.h"

#include <QTest>

using invoice_renamer_gui::OneWindow;
using Outcome = rename_engine::SingleInstance::Outcome;

class OneWindowTest : public WindowFixture {
    Q_OBJECT

private slots:
    void init() { QVERIFY(start()); }
    void cleanup() { finish(); }

    void later_starts_add_their_files_to_the_running_window() {
        const QString name =
            QStringLiteral("zazirov-test-window-%1").arg(QCoreApplication::applicationPid());
        OneWindow window(name);
        QVERIFY(!window.hand_over({}));
        QCOMPARE(window.outcome(), Outcome::PRIMARY);

        // A start from another working folder: a file and a folder, named relative to it.
        const QString work = path(QStringLiteral("报销"));
        copy_file(SAMPLES + "/pdf/digital-normal-shenzhen-huichailv.pdf", work, "一.pdf");
        copy_file(SAMPLES + "/ofd/" + QDir(SAMPLES + "/ofd").entryList({"*.ofd"}).first(),
                  work + "/子文件夹", "二.ofd");
        const QString home = QDir::currentPath();
        QDir::setCurrent(work);
        OneWindow later(name);
        const bool handed = later.hand_over({QStringLiteral("一.pdf"), QStringLiteral("子文件夹")});
        QDir::setCurrent(home);
        QVERIFY(handed);
        QCOMPARE(later.outcome(), Outcome::HANDED_OVER);

        // Handed over before the window was ready: kept until it is.
        root->show();
        root->showMinimized();
        QStringList got;
        window.set_receiver([&](const QStringList &paths) {
            got += paths;
            OneWindow::bring_to_front(root.get());
            gui->adder()._add_paths(paths);
        });
        QTRY_COMPARE(got.size(), 2);
        QCOMPARE(got, QStringList({QDir::toNativeSeparators(work + "/一.pdf"),
                                   QDir::toNativeSeparators(work + "/子文件夹")}));
        settle();
        QCOMPARE(gui->session().file_list.size(), std::size_t(2));
        QVERIFY(!root->isMinimized());

        // One more start, while the window runs.
        OneWindow third(name);
        QVERIFY(third.hand_over({work + "/一.pdf"}));
        QTRY_COMPARE(got.size(), 3);
        settle();
        QCOMPARE(gui->session().file_list.size(), std::size_t(2)); // already listed: not twice
    }
};

QTEST_MAIN(OneWindowTest)
#include "one_window_test.moc"
