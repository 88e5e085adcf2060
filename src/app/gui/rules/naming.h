#pragma once

#include "file_tree_model.h"
#include "preview.h"

#include <QObject>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace invoice_renamer_gui {

class Session;
class WorkQueue;

// The names of the session's entries and the next run's plan, made again after every change
// of the settings or the list: a short list at once, a long one on a worker while the rows in
// view and the preview line are named at once. Names shown and stored always come from the
// settings of the moment; `_settle_names` makes every stored name current before the list is
// used (a run, an export).
class Naming : public QObject {
    Q_OBJECT

public:
    Naming(Session &session, WorkQueue &work);

    // Recomputes every name and the next run's plan; `reset_outcomes` lets the plan's statuses
    // replace the last run's outcomes (any change by the user does). `on_worker` names a list
    // of any length on a worker: after a copy run the plan compares every copied file's bytes
    // with its copy, which the interface thread must not wait for.
    void _update_preview(bool reset_outcomes = true, bool on_worker = false);
    void _settle_names();
    bool names_settled() const;
    // "；共 253 个文件，158 张发票，价税合计 3,099,917.13 元；95 个重复副本": the list's counts
    // over its distinct invoices, for the status line and the run's question alike.
    QString _duplicates_note();
    QString _counts_text();

    // Lists up to this length are named at once in full, within a frame: each entry costs about
    // 30 microseconds (a stat, its name, the existence tests of its plan).
    std::size_t sync_naming_limit = 250;

signals:
    // The names shown changed: the preview line follows.
    void names_changed();

private:
    void _name_in_background();
    // A pass as the worker hands it over: the names and plan, the rows' display values, and
    // their order when the rows are sorted by a column the pass changes.
    struct FinishedPass {
        NamingPass pass;
        std::vector<FileTreeModel::PlannedRow> rows;
        FileTreeModel::PlannedOrder order;
    };
    void _take_naming_pass(std::uint64_t generation, std::shared_ptr<FinishedPass> done);

    Session &session_;
    WorkQueue &work_;
    bool naming_pass_running_ = false;
};

} // namespace invoice_renamer_gui
