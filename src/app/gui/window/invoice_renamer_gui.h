#pragma once

#include "dialog_provider.h"
#include "file_list.h"
#include "file_tree_model.h"
#include "preview.h"
#include "rename_engine.h"
#include "rename_run.h"

#include <QObject>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class QAction;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMainWindow;
class QMenu;
class QProgressBar;
class QPushButton;
class QSplitter;
class QTimer;
class QFileSystemWatcher;
class QTreeView;
class QWidget;

namespace invoice_renamer_gui {

class PreviewLabel;

// The window's controller: owns the engine, the file list and every widget of the main window
// it is given. Work on files runs on worker threads that touch no widget; what they cause comes
// back as queued calls, run on the interface thread in the order posted.
class InvoiceRenamerGUI : public QObject {
    Q_OBJECT

public:
    // Without a dialog provider the system's pickers and message boxes are used.
    explicit InvoiceRenamerGUI(QMainWindow *root, std::unique_ptr<DialogProvider> dialogs = {});
    // Stops the workers: the file in hand is finished, nothing after it is started.
    ~InvoiceRenamerGUI() override;

    InvoiceRenamerGUI(const InvoiceRenamerGUI &) = delete;
    InvoiceRenamerGUI &operator=(const InvoiceRenamerGUI &) = delete;

    // Window shell (entry and main window).
    void _setup_ui(QWidget *parent);
    void _create_header(QWidget *parent);
    void _create_menu_bar();
    void _setup_status_bar(QWidget *parent);
    void _set_status(const QString &text);

    // File list.
    QWidget *_create_left_panel(QSplitter *paned);
    void _update_file_count();
    void _on_add_files();
    void _on_add_folder();
    // Takes a batch of the add operation `op` as it is read, and the operation's end.
    void _take_add_batch(std::uint64_t op, std::vector<FileListItem> entries, std::size_t done,
                         std::size_t total);
    void _finish_add_files(std::uint64_t op);
    void _on_delete_selected();
    void _on_clear_list();
    void _on_double_click();
    void _refresh_file_tree();

    // Rule panel and name preview.
    QWidget *_create_right_panel(QSplitter *paned);
    void _on_rule_changed(int index);
    void _on_custom_changed();
    void _on_separator_changed();
    void _on_browse_directory();
    // Recomputes every name and the next run's plan; `reset_outcomes` lets the plan's statuses
    // replace the last run's outcomes (any change by the user does).
    void _update_preview(bool reset_outcomes = true);
    // The preview line: the selected row's new name, else the first recognised file's, with
    // the file it belongs to; a request for rules while every slot is 无.
    void _update_preview_line();
    // The save folder's text, trimmed: empty means renaming in place.
    std::string _save_directory_text() const;

    // Long lists: the names of the rows in view at once, every name on a worker. Names shown
    // and stored always come from the settings of the moment; `_settle_names` makes every
    // stored name current before the list is used (a run, an export).
    void _name_in_background();
    // A pass as the worker hands it over: the names and plan, the rows' display values, and
    // their order when the rows are sorted by a column the pass changes.
    struct FinishedPass {
        NamingPass pass;
        std::vector<FileTreeModel::PlannedRow> rows;
        FileTreeModel::PlannedOrder order;
    };
    void _take_naming_pass(std::uint64_t generation, std::shared_ptr<FinishedPass> done);
    void _settle_names();
    bool names_settled() const { return named_generation_ == name_generation_; }
    // Lists up to this length are named at once in full, within a frame: each entry costs about
    // 30 microseconds (a stat, its name, the existence tests of its plan).
    std::size_t sync_naming_limit = 250;

    // Rename run.
    void _on_start_rename();
    void _execute_rename(const rename_engine::RenamePlan &plan,
                         const std::vector<FileList::Id> &ids);
    void _on_rename_complete(const RunCounts &counts, const std::string &save_directory);
    // The run button and undo back as before a run, whether it ran or could not start.
    void _end_run_controls();
    // Undo of the last run, from the journal: the menu's "撤销上次重命名" and Ctrl+Z.
    void _setup_undo();
    void _on_undo_last_run();
    void _on_undo_complete(const rename_engine::UndoReport &report, const QString &failure);
    // "，列表中有重复发票 n 个" when the list holds duplicate invoices, for the status line.
    QString _duplicates_note();

    // The accountant's view: optional invoice columns, the sum of the selection, the export.
    void _setup_accountant_view();
    void _set_field_column_shown(int column, bool shown);
    void _update_selection_sum();
    void _on_export_list();

    // Help and About.
    void _show_instruction_dialog();
    void _show_about_dialog();

    // Habits of desktop tools: sorting by column, files dropped or given at start, the rows'
    // context menu and details, keyboard shortcuts, progress with cancel, remembered settings.
    void _setup_habits();
    void _create_file_menu();
    void _add_paths(const QStringList &paths);
    std::vector<FileListItem> _selected_entries() const;
    QMenu *_create_row_menu(const QPoint &pos);
    void _show_details(FileList::Id id);
    void _open_entry_file(FileList::Id id);
    void _open_entry_folder(FileList::Id id);
    void _copy_new_names();
    void _reparse_selected();
    // Progress of the add operations and of the rename run in the status line, with 取消.
    void _setup_progress();
    void _update_progress();
    void _on_cancel();
    // The run, the export and 清空列表 wait while files are being added.
    void _update_gates();
    bool adding_files() const { return !adds_.empty(); }
    // Remembered settings (see settings_store.h for where): read at start, written at the end.
    void _restore_settings();
    void _save_settings();
    // Saves the settings a moment after they change (see settings_save_delay).
    void _watch_settings();
    void _schedule_settings_save();
    std::chrono::milliseconds settings_save_delay{500};
    void _remember_folder(const QString &folder);

    // Changes made to the listed files outside the window: a watcher on their folders, and a
    // check when the window becomes active and before a run. Files renamed in their folder are
    // followed; names and statuses are made again.
    void _setup_outside_changes();
    void _watch_listed_folders();
    void _check_listed_files();

    // Joins every worker that has been started; their queued calls are then pending.
    void wait_for_workers();

    QMainWindow *root;
    rename_engine::RenameEngine engine;
    FileList file_list;
    // Folders under the added folders whose entries could not be read: their invoices are not
    // in the list, which the run's summary says. Emptied with the list.
    std::vector<std::string> unlistable_folders;
    std::vector<std::string> rule_options;

    QLabel *status_label = nullptr;
    QSplitter *paned = nullptr;

    QLabel *file_count_label = nullptr;
    QPushButton *add_file_btn = nullptr;
    QPushButton *add_folder_btn = nullptr;
    QPushButton *clear_btn = nullptr;
    QPushButton *delete_btn = nullptr;
    QTreeView *file_tree = nullptr;
    FileTreeModel *file_model = nullptr;
    QPushButton *export_btn = nullptr;
    QMenu *header_menu = nullptr;          // the list heading's menu of optional columns
    QLabel *selection_sum_label = nullptr; // count and sum of the selected (or all) rows

    std::array<QComboBox *, rename_engine::RenameEngine::RULE_COUNT> rule_combos{};
    std::array<QLineEdit *, rename_engine::RenameEngine::RULE_COUNT> custom_entries{};
    QLineEdit *separator_entry = nullptr;
    PreviewLabel *preview_label = nullptr;
    QLabel *preview_source_label = nullptr; // which file the preview line shows
    QLineEdit *dir_entry = nullptr;
    QPushButton *browse_btn = nullptr;
    QPushButton *rename_btn = nullptr;
    QLabel *drop_hint = nullptr;
    QProgressBar *progress_bar = nullptr;
    QPushButton *cancel_btn = nullptr;
    // How often an add operation hands over the entries read so far.
    std::chrono::milliseconds add_batch_interval{100};
    QAction *undo_action = nullptr;
    QMenu *file_menu = nullptr;
    QAction *export_action = nullptr;
    // The journal of runs: in the user's data folder, shared with the command line.
    std::string journal_path;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Runs `fn` on the interface thread after the calls posted before it. The calls wait in a
    // queue of ours, under our own lock, so that every hand-over between threads is visible
    // to ThreadSanitizer (Qt's own event queue is not instrumented).
    void post(std::function<void()> fn);
    Q_INVOKABLE void run_posted();
    void start_worker(std::function<void()> work);
    // `note` follows the count in the status line at the end.
    void start_add_task(std::vector<std::string> paths, QString note = {});
    void set_window_icon(QWidget *window) const;

    std::unique_ptr<DialogProvider> dialogs_;
    QTimer *settings_timer_ = nullptr;
    QFileSystemWatcher *folder_watcher_ = nullptr;
    QTimer *outside_check_timer_ = nullptr;
    std::mutex posted_mutex_;
    std::deque<std::function<void()>> posted_;
    std::atomic<bool> stop_{false};
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Worker> workers_;
    bool rename_running_ = false;
    bool sum_update_pending_ = false;
    bool preview_update_pending_ = false;
    std::uint64_t name_generation_ = 0;  // bumped by every change of the settings or the list
    std::uint64_t named_generation_ = 0; // the generation the stored names come from
    bool naming_pass_running_ = false;

    // Sets the flags that stop the add operations and the run after the files in hand.
    void cancel_work();
    struct AddOperation {
        std::shared_ptr<std::atomic<bool>> cancel;
        std::size_t done = 0;
        std::size_t total = 0;
        int added = 0;
        QString note;
    };
    std::map<std::uint64_t, AddOperation> adds_;
    std::uint64_t next_add_ = 1;
    std::shared_ptr<std::atomic<bool>> run_cancel_ = std::make_shared<std::atomic<bool>>(false);
    int run_done_ = 0;
    int run_total_ = 0;
};

} // namespace invoice_renamer_gui
