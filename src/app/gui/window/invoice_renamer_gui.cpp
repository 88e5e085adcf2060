// The controller: the parts of the window, created in the order the window is built, and the
// signals that connect them.
#include "invoice_renamer_gui.h"

#include "details_part.h"
#include "export_part.h"
#include "file_adder.h"
#include "help_part.h"
#include "list_part.h"
#include "naming.h"
#include "outside_changes.h"
#include "register_part.h"
#include "rules_part.h"
#include "run_part.h"
#include "session.h"
#include "settings_part.h"
#include "window_shell.h"
#include "work_queue.h"

#include <QLabel>
#include <QMainWindow>
#include <QPushButton>

namespace invoice_renamer_gui {

// Session and WorkQueue come first because the parts made below hold references to them, and
// Naming comes before the parts that take it. The signals are connected only once all the parts
// exist.
InvoiceRenamerGUI::InvoiceRenamerGUI(QMainWindow *root, std::unique_ptr<DialogProvider> dialogs)
    : root_(root), dialogs_(dialogs ? std::move(dialogs) : std::make_unique<QtDialogProvider>()),
      session_(std::make_unique<Session>()), work_(std::make_unique<WorkQueue>()) {
    // The parameter has been moved from, or was null, by now; the provider to use is the one in
    // dialogs_.
    DialogProvider &ask = *dialogs_;
    shell_ = std::make_unique<WindowShell>(root_, *session_);
    naming_ = std::make_unique<Naming>(*session_, *work_);
    list_ = std::make_unique<ListPart>(root_, *session_, ask);
    adder_ = std::make_unique<FileAdder>(root_, *session_, *naming_, *work_, ask);
    rules_ = std::make_unique<RulesPart>(root_, *session_, *naming_, ask);
    run_ = std::make_unique<RunPart>(root_, *session_, *naming_, *work_, ask);
    // Run when RunPart asks, so it gives the selection of that moment. It passes ids instead of
    // entries, and RunPart needs no knowledge of ListPart.
    run_->selected_ids = [this] {
        std::vector<FileList::Id> ids;
        for (const FileListItem &entry : list_->_selected_entries())
            ids.push_back(entry.id);
        return ids;
    };
    exporter_ = std::make_unique<ExportPart>(root_, *session_, *naming_, ask);
    details_ = std::make_unique<DetailsPart>(root_, *session_, *work_, ask);
    // A new name typed over the rules' one (F2, a double-click on it): the run gives it.
    session_->file_model->on_new_name_typed = [this](std::uint64_t id, const QString &name) {
        // The list is changed inside locked() because worker threads share the session. An id that
        // is no longer in the list matches nothing and changes no name.
        session_->file_list.locked([&](std::vector<FileListItem> &items) {
            for (FileListItem &item : items)
                if (item.id == id)
                    item.chosen_name = name.toStdString();
        });
        // Called after locked() has returned, so the names are worked out again without the list's
        // lock being held here.
        naming_->_update_preview(true);
        naming_->_settle_names();
    };
    details_->names_changed = [this] {
        naming_->_update_preview(true);
        naming_->_settle_names();
    };
    help_ = std::make_unique<HelpPart>(root_, ask);
    outside_ = std::make_unique<OutsideChanges>(root_, *session_, *naming_);
    filings_ = std::make_unique<RegisterPart>(root_, *session_, *work_, ask);
    // The parts are restored and saved in this order. SettingsPart holds plain pointers to them;
    // settings_ is declared after all three in the header, so it is destroyed before they are.
    settings_ = std::make_unique<SettingsPart>(
        root_, ask, std::vector<Remembered *>{rules_.get(), shell_.get(), list_.get()});

    // The window: the list at the left, the rules at the right, the run's button under them.
    list_->add_to_button_row(exporter_->export_btn());
    rules_->add_action_button(run_->rename_btn());
    shell_->_setup_ui(list_->panel(), rules_->panel());
    shell_->add_to_status_line(list_->selection_sum_label());
    // Menus in the order 文件, 编辑, 使用说明, 关于: each is put first.
    shell_->_create_menu_bar();
    run_->_setup_undo();
    shell_->_create_file_menu();
    // Needs the file menu, so it must follow _create_file_menu.
    filings_->_setup_menu(shell_->file_menu());

    WindowShell *shell = shell_.get();
    ListPart *list = list_.get();
    FileAdder *adder = adder_.get();
    connect(shell, &WindowShell::add_files_requested, adder, &FileAdder::_on_add_files);
    connect(shell, &WindowShell::add_folder_requested, adder, &FileAdder::_on_add_folder);
    connect(shell, &WindowShell::export_requested, exporter_.get(), &ExportPart::_on_export_list);
    connect(shell, &WindowShell::instructions_requested, help_.get(),
            &HelpPart::_show_instruction_dialog);
    connect(shell, &WindowShell::about_requested, help_.get(), &HelpPart::_show_about_dialog);
    connect(list, &ListPart::add_files_requested, adder, &FileAdder::_on_add_files);
    connect(list, &ListPart::add_folder_requested, adder, &FileAdder::_on_add_folder);
    connect(list, &ListPart::paths_dropped, adder, &FileAdder::_add_paths);
    connect(list, &ListPart::unzip_requested, adder, &FileAdder::_unzip_bundle);
    // Slots of one signal run in the order they were connected: after an add the tree is refreshed
    // first, then the count is updated, and the marks of earlier filings come last.
    connect(adder, &FileAdder::entries_added, list, &ListPart::_refresh_file_tree);
    connect(adder, &FileAdder::entries_added, list, &ListPart::_update_file_count);
    // Which listed invoices were filed before: after each add, run and undo.
    RegisterPart *filings = filings_.get();
    connect(adder, &FileAdder::entries_added, filings, [filings] { filings->_refresh_marks(); });
    connect(run_.get(), &RunPart::run_finished, filings, [filings] { filings->_after_run(false); });
    connect(run_.get(), &RunPart::undo_finished, filings, [filings] { filings->_after_run(true); });
    // The folders watched first, then the names: a check of the folders names again.
    connect(list, &ListPart::entries_changed, outside_.get(),
            &OutsideChanges::_watch_listed_folders);
    // A lambda, because a connection to the method itself would not use the default argument of
    // _update_preview.
    connect(list, &ListPart::entries_changed, naming_.get(),
            [this] { naming_->_update_preview(); });
    connect(list, &ListPart::names_stale, naming_.get(), [this] { naming_->_update_preview(); });
    connect(list, &ListPart::shown_rows_changed, rules_.get(), &RulesPart::_update_preview_line);
    connect(list, &ListPart::details_requested, details_.get(), &DetailsPart::_show_details);
    connect(list, &ListPart::open_file_requested, details_.get(), &DetailsPart::_open_entry_file);
    connect(list, &ListPart::open_folder_requested, details_.get(),
            &DetailsPart::_open_entry_folder);

    // Restoring comes before watching and before the settings_changed connections below. What the
    // widgets announce while they are being filled then starts no save, and neither does the
    // _remember_folder call within the restore, as there is no timer yet.
    settings_->_restore_settings();
    settings_->_watch_settings();
    SettingsPart *settings = settings_.get();
    connect(adder, &FileAdder::folder_opened, settings, &SettingsPart::_remember_folder);
    connect(rules_.get(), &RulesPart::settings_changed, settings,
            &SettingsPart::_schedule_settings_save);
    connect(shell, &WindowShell::settings_changed, settings,
            &SettingsPart::_schedule_settings_save);
    connect(list, &ListPart::settings_changed, settings, &SettingsPart::_schedule_settings_save);
    shell_->_finish_window();
}

// The workers are waited for here in the body, while every part still exists; the members are
// destroyed only afterwards, in reverse order, so the session and the queue outlive the parts that
// refer to them.
InvoiceRenamerGUI::~InvoiceRenamerGUI() {
    work_->stop();
    session_->cancel_work();
    // This also covers a change still waiting for the timer: with the delay of 500 ms, a separator
    // typed 200 ms before the window closes would otherwise be lost.
    settings_->_save_settings(); // after the workers were told to stop, so that they stop soonest
    work_->wait_for_workers();
}

} // namespace invoice_renamer_gui
