// Names for a long list without holding up the interface thread: a key press names the preview
// line and the rows in view at once (the view asks for the rows it paints), and a worker names
// every entry. A pass whose settings were changed meanwhile is dropped and run again, so the
// names stored in the list, which a run and an export use, always match the settings shown.
#include "file_tree_model.h"
#include "invoice_renamer_gui.h"
#include "preview_label.h"

#include <algorithm>

namespace invoice_renamer_gui {

void InvoiceRenamerGUI::_name_in_background() {
    const auto settings = std::make_shared<const NameSettings>(name_settings_of(engine));
    // One entry's name, looked up by id (the list stays in id order).
    auto namer = [this, settings](std::uint64_t id) {
        return file_list.locked([&](std::vector<FileListItem> &items) {
            const auto it = std::lower_bound(
                items.begin(), items.end(), id,
                [](const FileListItem &item, std::uint64_t value) { return item.id < value; });
            if (it == items.end() || it->id != id)
                return QString();
            return QString::fromStdString(name_at_once(*it, *settings, engine));
        });
    };
    file_model->show_names_from(std::move(namer));
    _update_preview_line();
    if (naming_pass_running_)
        return; // its end starts the next pass
    naming_pass_running_ = true;
    start_worker([this, generation = name_generation_, settings,
                  save_directory = _save_directory_text(), sort_column = file_model->sort_column(),
                  sort_order = file_model->sort_order()] {
        auto done = std::make_shared<FinishedPass>();
        done->pass = name_every_entry(file_list, *settings, engine, save_directory, stop_);
        if (stop_)
            return;
        // The rows' display values are made here too: taking the pass in then only moves them.
        done->rows.reserve(done->pass.entries.size());
        for (const PassEntry &entry : done->pass.entries)
            done->rows.push_back({entry.id, QString::fromStdString(entry.new_name),
                                  QString::fromStdString(entry.status.text), entry.status.color,
                                  QString::fromStdString(entry.status.tooltip)});
        // Sorted by a column the pass changes: the order too, for the rows as they are now.
        if (sort_column == FileTreeModel::NEW_NAME || sort_column == FileTreeModel::STATUS) {
            std::vector<QString> texts;
            texts.reserve(done->rows.size());
            for (const FileTreeModel::PlannedRow &row : done->rows)
                texts.push_back(sort_column == FileTreeModel::NEW_NAME ? row.new_name : row.status);
            done->order = {
                sort_column, sort_order,
                FileTreeModel::collated_order(texts, sort_order, FileTreeModel::text_collator())};
        }
        post(
            [this, generation, done]() mutable { _take_naming_pass(generation, std::move(done)); });
    });
}

void InvoiceRenamerGUI::_take_naming_pass(std::uint64_t generation,
                                          std::shared_ptr<FinishedPass> done) {
    naming_pass_running_ = false;
    // Tens of thousands of strings made on another thread cost the interface thread several
    // milliseconds to free: a worker frees the pass, and the texts it replaced, once taken in.
    const auto free_later = [this](std::shared_ptr<FinishedPass> garbage) {
        start_worker([garbage = std::move(garbage)]() mutable { garbage.reset(); });
    };
    if (generation != name_generation_) {
        // The settings or the list changed while it ran: name again with those of now.
        free_later(std::move(done));
        if (!names_settled())
            _name_in_background();
        return;
    }
    store_names(file_list, done->pass);
    named_generation_ = generation;
    done->rows = file_model->set_plan(std::move(done->rows), done->order);
    _update_preview_line();
    free_later(std::move(done));
}

void InvoiceRenamerGUI::_settle_names() {
    if (names_settled())
        return;
    recompute_names(file_list, engine, _save_directory_text());
    named_generation_ = name_generation_;
    _refresh_file_tree();
    _update_preview_line();
}

} // namespace invoice_renamer_gui
