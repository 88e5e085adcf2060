// What can be done to listed rows besides the buttons: the right-click menu, the details view
// of a double-click, opening an entry's file or folder, copying new names, parsing again.
#include "details_dialog.h"
#include "file_tree_model.h"
#include "invoice_renamer_gui.h"

#include <QAction>
#include <QClipboard>
#include <QDialog>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QTreeView>
#include <algorithm>
#include <unordered_set>

namespace invoice_renamer_gui {

namespace {

// Looks the entry up by its id at the moment of use, so a caller that kept an id across a dialog
// or an open menu gets the entry's present path and names. Returns nullopt when the entry has left
// the list meanwhile; callers then do nothing.
std::optional<FileListItem> entry_with_id(const FileList &list, FileList::Id id) {
    for (FileListItem &item : list.snapshot())
        if (item.id == id)
            return std::move(item);
    return std::nullopt;
}

} // namespace

// The model's UserRole carries each row's index in the file list as text, which differs from the
// view row once the list is sorted. View rows 0 and 1 holding "7" and "2" give entries 7 and 2, in
// that order.
std::vector<FileListItem> InvoiceRenamerGUI::_selected_entries() const {
    QModelIndexList rows = file_tree->selectionModel()->selectedRows();
    // selectedRows() promises no order, so the rows are put in view order first; the copied names
    // depend on it.
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    const std::vector<FileListItem> entries = file_list.snapshot();
    std::vector<FileListItem> selected;
    for (const QModelIndex &row : rows) {
        bool ok = false;
        const long long index = row.data(Qt::UserRole).toString().toLongLong(&ok);
        // A row whose text is no number, or whose index lies past the snapshot because the list
        // has shrunk, is left out.
        if (ok && index >= 0 && index < static_cast<long long>(entries.size()))
            selected.push_back(entries[static_cast<std::size_t>(index)]);
    }
    return selected; // in the order shown
}

// Builds the menu without showing it, and returns null when there is no row under the point or its
// index no longer fits the list. Opening the file or folder acts on the entry under the pointer;
// the other three actions read the selection when they are triggered.
QMenu *InvoiceRenamerGUI::_create_row_menu(const QPoint &pos) {
    const QModelIndex under = file_tree->indexAt(pos);
    if (!under.isValid())
        return nullptr;
    // As in file managers: a right-click on an unselected row selects that row alone.
    QItemSelectionModel *selection = file_tree->selectionModel();
    if (!selection->isRowSelected(under.row(), under.parent()))
        selection->select(under, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // NoUpdate moves the current row and leaves the selection alone, so a right-click inside a
    // multiple selection keeps all of it for copying, deleting and parsing again.
    selection->setCurrentIndex(under, QItemSelectionModel::NoUpdate);
    bool ok = false;
    const long long index = under.data(Qt::UserRole).toString().toLongLong(&ok);
    const std::vector<FileListItem> entries = file_list.snapshot();
    if (!ok || index < 0 || index >= static_cast<long long>(entries.size()))
        return nullptr;
    // The menu acts on the entry by its identity: rows may be rebuilt while it is open.
    const FileList::Id id = entries[static_cast<std::size_t>(index)].id;

    auto *menu = new QMenu(file_tree);
    menu->addAction(QStringLiteral("打开文件"), this, [this, id] { _open_entry_file(id); });
    menu->addAction(QStringLiteral("打开所在文件夹"), this, [this, id] { _open_entry_folder(id); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("复制新文件名"), this, [this] { _copy_new_names(); });
    menu->addAction(QStringLiteral("从列表中删除"), this, [this] { _on_delete_selected(); });
    menu->addAction(QStringLiteral("重新识别"), this, [this] { _reparse_selected(); });
    return menu;
}

void InvoiceRenamerGUI::_open_entry_file(FileList::Id id) {
    const std::optional<FileListItem> entry = entry_with_id(file_list, id);
    if (!entry)
        return;
    // With an error code the check does not throw: an unreachable path counts as not found and
    // ends in the status message.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(to_fs_path(entry->path), ec)) {
        _set_status(QStringLiteral("找不到文件: %1").arg(QString::fromStdString(entry->path)));
        return;
    }
    dialogs_->open_file(QString::fromStdString(entry->path));
}

// Needs only the folder to exist, so it still works when the file itself has gone.
void InvoiceRenamerGUI::_open_entry_folder(FileList::Id id) {
    const std::optional<FileListItem> entry = entry_with_id(file_list, id);
    if (!entry)
        return;
    const std::filesystem::path folder = to_fs_path(entry->path).parent_path();
    std::error_code ec;
    // A path without a folder part, such as "a.pdf", has an empty parent and is reported like a
    // missing folder.
    if (folder.empty() || !std::filesystem::is_directory(folder, ec)) {
        _set_status(
            QStringLiteral("找不到文件夹: %1").arg(QString::fromStdString(from_fs_path(folder))));
        return;
    }
    dialogs_->open_folder(QString::fromStdString(from_fs_path(folder)));
}

void InvoiceRenamerGUI::_copy_new_names() {
    QStringList names;
    // One line per selected entry; an entry without a new name still gives an empty line, so lines
    // and rows correspond.
    for (const FileListItem &entry : _selected_entries())
        names << QString::fromStdString(entry.new_name);
    // With nothing selected the clipboard keeps what it had.
    if (names.isEmpty())
        return;
    QGuiApplication::clipboard()->setText(names.join(QLatin1Char('\n')));
    _set_status(QStringLiteral("已复制 %1 个新文件名").arg(names.size()));
}

void InvoiceRenamerGUI::_reparse_selected() {
    // Ids are gathered first and matched again inside the lock, since indices taken from a
    // snapshot could point at other entries by then.
    std::unordered_set<FileList::Id> ids;
    for (const FileListItem &entry : _selected_entries())
        ids.insert(entry.id);
    if (ids.empty())
        return;
    // Forgetting the parsed record makes the preview read these files again now.
    file_list.locked([&ids](std::vector<FileListItem> &items) {
        for (FileListItem &item : items)
            if (ids.contains(item.id)) {
                // State and parsed fields are reset together, under one lock, so no other user of
                // the lock sees an entry marked unread that still has its old fields.
                item.parse_state = ParseState::NONE;
                item.field_parts = {};
            }
    });
    _update_preview();
    _set_status(QStringLiteral("已重新识别 %1 个文件").arg(ids.size()));
}

void InvoiceRenamerGUI::_show_details(FileList::Id id) {
    const std::optional<FileListItem> entry = entry_with_id(file_list, id);
    if (!entry)
        return;
    QDialog *dialog = show_details_dialog(
        root, QStringLiteral("发票详情 - %1").arg(QString::fromStdString(entry->name)),
        entry_details(*entry), [this, id] { _open_entry_file(id); }, entry_picture(*entry));
    // An entry whose details have no picture pane needs no worker.
    auto *pane = dialog->findChild<DetailsPicture *>();
    if (pane == nullptr)
        return;
    // A large photo takes a moment to decode: the dialog is there at once, its picture follows.
    start_worker([this, target = QPointer<DetailsPicture>(pane), path = pane->details().path,
                  page = pane->details().page] {
        LoadedPicture loaded = load_details_picture(path, page);
        post([target, loaded = std::move(loaded)]() mutable {
            if (target) // the dialog may have been closed meanwhile
                target->show_picture(std::move(loaded));
        });
    });
}

void InvoiceRenamerGUI::_on_double_click() {
    // The row double-clicked (the current one) when it is selected, else the first selected.
    const QModelIndex current = file_tree->currentIndex();
    QModelIndexList rows = file_tree->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return;
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    QModelIndex row = rows.front();
    // With rows 2 and 5 selected, a current row 5 is taken; a current row 8 outside the selection
    // is passed over for row 2.
    if (current.isValid() && file_tree->selectionModel()->isRowSelected(current.row(), {}))
        row = current;
    bool ok = false;
    const long long index = row.data(Qt::UserRole).toString().toLongLong(&ok);
    const std::vector<FileListItem> entries = file_list.snapshot();
    if (!ok || index < 0 || index >= static_cast<long long>(entries.size()))
        return;
    _show_details(entries[static_cast<std::size_t>(index)].id);
}

} // namespace invoice_renamer_gui
