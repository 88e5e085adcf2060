#pragma once

#include "file_list.h"
#include "file_tree_model.h"
#include "filing_register.h"
#include "rename_engine.h"

#include <QObject>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace invoice_renamer_gui {

// What the parts of the window share: the engine, the list and its rows as shown, the
// generations that say whether the stored names are current, and the work in hand (files being
// added, a run or an undo). Lives on the interface thread; workers reach only `file_list`.
class Session : public QObject {
    Q_OBJECT

public:
    Session();

    rename_engine::RenameEngine engine;
    FileList file_list;
    // The display names of the rule fields, as every slot offers them.
    std::vector<std::string> rule_options;
    // Folders under the added folders whose entries could not be read: their invoices are not
    // in the list, which the run's summary says. Emptied with the list.
    std::vector<std::string> unlistable_folders;
    // The journal of runs: in the user's data folder, shared with the command line.
    std::string journal_path;
    // The register of filed invoices beside the journal, once opened (shared with the workers
    // that use it); why it cannot be used when it cannot, and whether it is a newer version's.
    std::shared_ptr<invoice_register::FilingRegister> filing_register;
    std::string register_unavailable;
    bool register_newer = false;
    // Beside the journal: the register's file.
    std::string register_path() const;
    // The save folder as its field shows it, trimmed: empty means renaming in place.
    std::string save_directory;
    // 每张发票只保留一份: a copy run copies one file per invoice, the one with this extension
    // (".pdf") where an invoice is listed in several files; empty: every file.
    std::string keep_one_format;
    // The rows of the list, in the order the list view shows them.
    FileTreeModel *const file_model;

    // What the list view shows, for the parts that follow it (the preview line, the export):
    // the row the user has in hand, and the rows' list indices in the order shown. The list
    // part answers.
    std::function<std::optional<long long>()> selected_row;
    std::function<std::vector<long long>()> shown_order;

    // Bumped by every change of the settings or the list; the stored names are current when
    // they come from the latest one.
    std::uint64_t name_generation = 0;
    std::uint64_t named_generation = 0;
    bool names_settled() const { return named_generation == name_generation; }

    // The rows rebuilt from the entries as they are now.
    void _refresh_file_tree();

    // The status line's text; shown at once (see WindowShell::_set_status).
    void set_status(const QString &text) { emit status_changed(text); }

    // Work in hand. The add operations' progress counts together; a run's own replaces it.
    bool adding_files() const { return adding_; }
    bool rename_running() const { return running_; }
    void set_adding(bool adding, std::size_t done, std::size_t total);
    void set_running(bool running);
    void set_run_progress(int done, int total);
    void set_run_done(int done);
    std::size_t progress_done() const;
    std::size_t progress_total() const;
    bool showing_progress() const { return run_total_ > 0 || adding_; }
    // Asks the add operations and the run to stop after the files in hand.
    void cancel_work() { emit cancel_requested(); }

signals:
    void status_changed(const QString &text);
    // Files began or ended being added, a run or an undo began or ended, or progress moved.
    void work_changed();
    void cancel_requested();

private:
    bool adding_ = false;
    bool running_ = false;
    std::size_t add_done_ = 0;
    std::size_t add_total_ = 0;
    int run_done_ = 0;
    int run_total_ = 0;
};

} // namespace invoice_renamer_gui
