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
    const std::optional<std::uint64_t> first_id =
        file_list.locked([](const std::vector<FileListItem> &items) {
            return items.empty() ? std::nullopt : std::optional(items.front().id);
        });
    preview_label->setText(first_id ? namer(*first_id) : QStringLiteral("未添加文件"));
    file_model->show_names_from(std::move(namer));
    if (naming_pass_running_)
        return; // its end starts the next pass
    naming_pass_running_ = true;
    start_worker([this, generation = name_generation_, settings] {
        auto pass =
            std::make_shared<NamingPass>(name_every_entry(file_list, *settings, engine, stop_));
        if (stop_)
            return;
        post([this, generation, pass] { _take_naming_pass(generation, std::move(*pass)); });
    });
}

void InvoiceRenamerGUI::_take_naming_pass(std::uint64_t generation, NamingPass pass) {
    naming_pass_running_ = false;
    if (generation != name_generation_) {
        // The settings or the list changed while it ran: name again with those of now.
        if (!names_settled())
            _name_in_background();
        return;
    }
    store_names(file_list, pass, _save_directory_text());
    named_generation_ = generation;
    // The plan over the whole list gives counters and statuses: every row may change.
    _refresh_file_tree();
    const std::string first = file_list.locked([](const std::vector<FileListItem> &items) {
        return items.empty() ? std::string() : items.front().new_name;
    });
    preview_label->setText(pass.names.empty() ? QStringLiteral("未添加文件")
                                              : QString::fromStdString(first));
}

void InvoiceRenamerGUI::_settle_names() {
    if (names_settled())
        return;
    const std::optional<std::string> first =
        recompute_names(file_list, engine, _save_directory_text());
    named_generation_ = name_generation_;
    preview_label->setText(first ? QString::fromStdString(*first) : QStringLiteral("未添加文件"));
    _refresh_file_tree();
}

} // namespace invoice_renamer_gui
