/*
 * Holds the progress of the work in hand and announces each change with work_changed, after which
 * listeners read the state back through the getters. Adding files and a run keep separate
 * counters, and the run's win while its total is above zero.
 */
#include "session.h"

#include "file_ops.h"

#include <algorithm>

namespace invoice_renamer_gui {

namespace {

// Every kind of part but 序号, which the list's naming passes do not number yet.
std::vector<std::string> window_rule_options() {
    std::vector<std::string> options = rename_engine::get_all_rule_fields();
    std::erase(options,
               std::string(rename_engine::display_value(rename_engine::RuleField::SERIAL)));
    return options;
}

} // namespace

// The session is the model's parent and so deletes it.
Session::Session() : rule_options(window_rule_options()), file_model(new FileTreeModel(this)) {}

void Session::_refresh_file_tree() {
    file_list.locked(
        [this](const std::vector<FileListItem> &items) { file_model->set_entries(items); });
}

void Session::set_adding(bool adding, std::size_t done, std::size_t total) {
    adding_ = adding;
    add_done_ = done;
    add_total_ = total;
    emit work_changed();
}

// Leaves the run's counters alone: only a set_run_progress with total 0 brings the adding progress
// back.
void Session::set_running(bool running) {
    running_ = running;
    emit work_changed();
}

void Session::set_run_progress(int done, int total) {
    run_done_ = done;
    run_total_ = total;
    emit work_changed();
}

void Session::set_run_done(int done) {
    run_done_ = done;
    emit work_changed();
}

std::size_t Session::progress_done() const {
    // Tests the total, not the count done, so that both getters switch together: a run at 0 of 4
    // shows 0, not the files added.
    return run_total_ > 0 ? static_cast<std::size_t>(run_done_) : add_done_;
}

std::size_t Session::progress_total() const {
    return run_total_ > 0 ? static_cast<std::size_t>(run_total_) : add_total_;
}

std::string Session::register_path() const {
    if (journal_path.empty())
        return {};
    return rename_engine::join_path(rename_engine::folder_part(journal_path),
                                    invoice_register::REGISTER_FILE_NAME);
}

} // namespace invoice_renamer_gui
