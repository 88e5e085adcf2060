#pragma once

#include "history_dialog.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

class QAction;
class QMainWindow;
class QMenu;

namespace invoice_renamer_gui {

class DialogProvider;
class Session;
class WorkQueue;

// The register of filed invoices in the window: opened (and brought up to date with the
// journal) on a worker when the list first needs it, the listed invoices looked up after each
// add, run and undo (已归档 in the status column), and 文件 → 归档记录 (the history window),
// 清除归档记录 and, when the register is damaged, 重建归档记录.
class RegisterPart : public QObject {
    Q_OBJECT

public:
    RegisterPart(QMainWindow *root, Session &session, WorkQueue &work, DialogProvider &dialogs);

    // The actions, put into 文件 before its last separator.
    void _setup_menu(QMenu *file_menu);
    // Looks the list up again (opening the register first when it is not yet; `follow_journal`
    // brings an open register up to date with the journal first, as after an undo); the
    // status line says how many were filed before when `announce` is set.
    void _refresh_marks(bool follow_journal = false, bool announce = true);
    // A run or an undo ended (after an undo the list is looked up again, quietly).
    void _after_run(bool undo);
    void _show_history();
    void _on_clear_register();
    void _on_rebuild_register();

    // For tests.
    HistoryDialog *history_dialog() const { return history_.data(); }
    QAction *history_action() const { return history_action_; }
    QAction *clear_action() const { return clear_action_; }
    QAction *rebuild_action() const { return rebuild_action_; }

signals:
    // The list's marks are current: `filed` entries were filed before.
    void marks_changed(int filed);

private:
    void _update_actions();

    QMainWindow *root_;
    Session &session_;
    WorkQueue &work_;
    DialogProvider &dialogs_;
    // Owned by the window, as every dialog of it.
    QPointer<HistoryDialog> history_;
    QAction *history_action_ = nullptr;
    QAction *clear_action_ = nullptr;
    QAction *rebuild_action_ = nullptr;
    // Runs and undos ended so far: a lookup begun before one of them does not announce its
    // count, which the run's own summary replaces.
    int runs_seen_ = 0;
};

} // namespace invoice_renamer_gui
