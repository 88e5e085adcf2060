#pragma once

#include "file_list.h"
#include "journal.h"
#include "plan.h"
#include "rename_run.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QMainWindow;
class QPushButton;

namespace invoice_renamer_gui {

class DialogProvider;
class Naming;
class Session;
class WorkQueue;

// The rename run: 开始重命名 and Ctrl+R, the questions before a file is touched, the worker
// that carries out the plan confirmed, the summary at its end; and the undo of the last run
// from the journal (编辑 > 撤销上次重命名, Ctrl+Z).
class RunPart : public QObject {
    Q_OBJECT

public:
    RunPart(QMainWindow *root, Session &session, Naming &naming, WorkQueue &work,
            DialogProvider &dialogs);

    void _on_start_rename();
    // The entries the user has selected, in the order shown; set by the window.
    std::function<std::vector<FileList::Id>()> selected_ids;
    void _execute_rename(const rename_engine::RenamePlan &plan,
                         const std::vector<FileList::Id> &ids);
    void _on_rename_complete(const RunCounts &counts, const std::string &save_directory);
    // The run button and undo back as before a run, whether it ran or could not start.
    void _end_run_controls();
    // 编辑 with undo, put first in the menu bar; the journal's place.
    void _setup_undo();
    void _on_undo_last_run();
    void _on_undo_complete(const rename_engine::UndoReport &report, const QString &failure);
    void _update_gates();

    // Without a parent: the window puts it at the rule panel's foot.
    QPushButton *rename_btn() const { return rename_btn_; }
    // For tests.
    QAction *undo_action() const { return undo_action_; }

signals:
    // A run or an undo ended: the register's marks are to be read again.
    void run_finished();
    void undo_finished();

private:
    QMainWindow *root_;
    Session &session_;
    Naming &naming_;
    WorkQueue &work_;
    DialogProvider &dialogs_;
    QPushButton *rename_btn_ = nullptr;
    QAction *undo_action_ = nullptr;
    int skipped_filed_ = 0; // filed before and left out of the run in hand
    std::shared_ptr<std::atomic<bool>> run_cancel_ = std::make_shared<std::atomic<bool>>(false);
};

} // namespace invoice_renamer_gui
