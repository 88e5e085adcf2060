// Names for a long list without holding up the interface thread: a key press names the preview
// line and the rows in view at once (the view asks for the rows it paints), and a worker names
// every entry. A pass whose settings were changed meanwhile is dropped and run again, so the
// names stored in the list, which a run and an export use, always match the settings shown.
#include "naming.h"

#include "list_counts.h"

#include "session.h"
#include "work_queue.h"

#include <QString>
#include <algorithm>

namespace invoice_renamer_gui {

Naming::Naming(Session &session, WorkQueue &work) : session_(session), work_(work) {}

bool Naming::names_settled() const {
    return session_.names_settled();
}

void Naming::_update_preview(bool reset_outcomes, bool on_worker) {
    ++session_.name_generation;
    // A long list is named in the background; the rows in view and the preview line at once.
    if (on_worker || session_.file_list.size() > sync_naming_limit) {
        if (reset_outcomes)
            session_.file_list.locked([](std::vector<FileListItem> &items) {
                for (FileListItem &item : items)
                    item.status = "pending";
            });
        _name_in_background();
        return;
    }
    recompute_names(session_.file_list, session_.engine, session_.save_directory, reset_outcomes,
                    session_.keep_one_format);
    session_.named_generation = session_.name_generation;
    session_._refresh_file_tree();
    emit names_changed();
}

void Naming::_name_in_background() {
    const auto settings = std::make_shared<const NameSettings>(name_settings_of(session_.engine));
    // One entry's name, looked up by id (the list stays in id order).
    auto namer = [this, settings](std::uint64_t id) {
        return session_.file_list.locked([&](std::vector<FileListItem> &items) {
            const auto it = std::lower_bound(
                items.begin(), items.end(), id,
                [](const FileListItem &item, std::uint64_t value) { return item.id < value; });
            if (it == items.end() || it->id != id)
                return QString();
            return QString::fromStdString(name_at_once(*it, *settings, session_.engine));
        });
    };
    session_.file_model->show_names_from(std::move(namer));
    emit names_changed();
    if (naming_pass_running_)
        return; // its end starts the next pass
    naming_pass_running_ = true;
    work_.start_worker([this, generation = session_.name_generation, settings,
                        save_directory = session_.save_directory,
                        keep_one = session_.keep_one_format,
                        sort_column = session_.file_model->sort_column(),
                        sort_order = session_.file_model->sort_order()] {
        auto done = std::make_shared<FinishedPass>();
        done->pass = name_every_entry(session_.file_list, *settings, session_.engine,
                                      save_directory, work_.stopping(), keep_one);
        if (work_.stopping())
            return;
        // The rows' display values are made here too: taking the pass in then only moves them.
        done->rows.reserve(done->pass.entries.size());
        for (const PassEntry &entry : done->pass.entries)
            done->rows.push_back({entry.id, QString::fromStdString(entry.new_name),
                                  QString::fromStdString(entry.status.text), entry.status.color,
                                  QString::fromStdString(entry.status.tooltip), entry.later_copy});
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
        work_.post(
            [this, generation, done]() mutable { _take_naming_pass(generation, std::move(done)); });
    });
}

void Naming::_take_naming_pass(std::uint64_t generation, std::shared_ptr<FinishedPass> done) {
    naming_pass_running_ = false;
    // Tens of thousands of strings made on another thread cost the interface thread several
    // milliseconds to free: a worker frees the pass, and the texts it replaced, once taken in.
    const auto free_later = [this](std::shared_ptr<FinishedPass> garbage) {
        work_.start_worker([garbage = std::move(garbage)]() mutable { garbage.reset(); });
    };
    if (generation != session_.name_generation) {
        // The settings or the list changed while it ran: name again with those of now.
        free_later(std::move(done));
        if (!names_settled())
            _name_in_background();
        return;
    }
    store_names(session_.file_list, done->pass);
    session_.named_generation = generation;
    done->rows = session_.file_model->set_plan(std::move(done->rows), done->order);
    emit names_changed();
    free_later(std::move(done));
}

void Naming::_settle_names() {
    if (names_settled())
        return;
    recompute_names(session_.file_list, session_.engine, session_.save_directory, false,
                    session_.keep_one_format);
    session_.named_generation = session_.name_generation;
    session_._refresh_file_tree();
    emit names_changed();
}

QString Naming::_counts_text() {
    const std::string text = session_.file_list.locked([](const std::vector<FileListItem> &items) {
        std::vector<const invoice_parser::InvoiceData *> records;
        records.reserve(items.size());
        for (const FileListItem &item : items)
            records.push_back(item.parse_state == ParseState::PARSED ? &item.record : nullptr);
        return invoice_export::counts_text(invoice_export::count_list(records));
    });
    return QString::fromStdString(text);
}

QString Naming::_duplicates_note() {
    return QStringLiteral("；") + _counts_text();
}

} // namespace invoice_renamer_gui
