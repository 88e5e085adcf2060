#pragma once

#include "scripted_dialogs.h"
#include "settings_store.h"
#include "window_parts.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

// The shared sample invoices.
inline const QString SAMPLES = QStringLiteral(INVOICE_TEST_DATA "/samples");

// A writable copy of `source` at `folder/name`.
inline QString copy_file(const QString &source, const QString &folder, const QString &name) {
    QDir().mkpath(folder);
    const QString target = folder + "/" + name;
    if (!QFile::copy(source, target))
        qFatal("cannot copy %s", qPrintable(source));
    QFile(target).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    return target;
}

// What each window suite starts from: a window with scripted dialogs, and a temporary folder
// that holds the test's files, its remembered settings and its journal, so that every test
// starts afresh (every slot at 无; `first_start` for the very first start, which proposes rules)
// and leaves the user's own settings and journal alone.
class WindowFixture : public QObject {
protected:
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<QMainWindow> root;
    std::unique_ptr<invoice_renamer_gui::InvoiceRenamerGUI> gui;
    ScriptedDialogs *dialogs = nullptr;
    // Set before start(): the window opens as on the user's very first start.
    bool first_start = false;

    QString path(const QString &relative) const { return dir->filePath(relative); }

    // For init(): the folder, then the window. False when no folder could be made.
    bool start() {
        dir = std::make_unique<QTemporaryDir>();
        if (!dir->isValid())
            return false;
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, path("settings"));
        // Not a first start (which proposes rules): every slot at 无, as the tests begin.
        if (!first_start)
            invoice_renamer_gui::open_settings()->setValue(QStringLiteral("rules/fields"),
                                                           QStringList(6, QStringLiteral("无")));
        open_window();
        return true;
    }

    // A window on the same folder and settings: after close_window, a restart.
    void open_window() {
        root = std::make_unique<QMainWindow>();
        auto scripted = std::make_unique<ScriptedDialogs>();
        dialogs = scripted.get();
        gui = std::make_unique<invoice_renamer_gui::InvoiceRenamerGUI>(root.get(),
                                                                       std::move(scripted));
        gui->session().journal_path = path("data/journal.jsonl").toStdString();
    }

    void close_window() {
        gui.reset();
        root.reset();
    }

    // For cleanup(): the dialogs and menus a test left open, the window, the folder.
    void finish() {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->inherits("QDialog") || w->inherits("QMenu"))
                delete w;
        close_window();
        dir.reset();
    }

    // Files picked in "添加文件", added when the add is done.
    void add_files(const QStringList &paths) {
        dialogs->file_answers.push_back(paths);
        gui->adder()._on_add_files();
        settle();
    }

    // "开始重命名" answered yes, and the run to its end.
    void start_run_and_settle() {
        dialogs->yes_no_answers.push_back(true);
        gui->run()._on_start_rename();
        settle();
    }

    // A choice in a rule's box, as the user makes it.
    void choose_rule(int row, const QString &option) {
        QComboBox *combo = gui->rules().rule_combos()[static_cast<std::size_t>(row)];
        const int index = combo->findText(option);
        QVERIFY2(index >= 0, qPrintable(option));
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    }

    // The texts of one column, top to bottom as shown.
    QStringList column(int col) const {
        QStringList texts;
        for (int r = 0; r < gui->session().file_model->rowCount(); ++r)
            texts << gui->session().file_model->index(r, col).data().toString();
        return texts;
    }

    // Lets the workers end and runs the calls they posted.
    void settle() {
        gui->work().wait_for_workers();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
};
