// One entry looked at closely: the details view, its file or folder opened.
#include "details_part.h"

#include "details_dialog.h"
#include "details_picture.h"
#include "dialog_provider.h"
#include "session.h"
#include "work_queue.h"

#include <QDialog>
#include <QMainWindow>
#include <QPointer>

namespace invoice_renamer_gui {

namespace {

std::optional<FileListItem> entry_with_id(const FileList &list, FileList::Id id) {
    for (FileListItem &item : list.snapshot())
        if (item.id == id)
            return std::move(item);
    return std::nullopt;
}

} // namespace

DetailsPart::DetailsPart(QMainWindow *root, Session &session, WorkQueue &work,
                         DialogProvider &dialogs)
    : root_(root), session_(session), work_(work), dialogs_(dialogs) {}

void DetailsPart::_open_entry_file(FileList::Id id) {
    const std::optional<FileListItem> entry = entry_with_id(session_.file_list, id);
    if (!entry)
        return;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(to_fs_path(entry->path), ec)) {
        session_.set_status(
            QStringLiteral("找不到文件: %1").arg(QString::fromStdString(entry->path)));
        return;
    }
    dialogs_.open_file(QString::fromStdString(entry->path));
}

void DetailsPart::_open_entry_folder(FileList::Id id) {
    const std::optional<FileListItem> entry = entry_with_id(session_.file_list, id);
    if (!entry)
        return;
    const std::filesystem::path folder = to_fs_path(entry->path).parent_path();
    std::error_code ec;
    if (folder.empty() || !std::filesystem::is_directory(folder, ec)) {
        session_.set_status(
            QStringLiteral("找不到文件夹: %1").arg(QString::fromStdString(from_fs_path(folder))));
        return;
    }
    dialogs_.open_folder(QString::fromStdString(from_fs_path(folder)));
}

void DetailsPart::_show_details(FileList::Id id) {
    const std::optional<FileListItem> entry = entry_with_id(session_.file_list, id);
    if (!entry)
        return;
    QDialog *dialog = show_details_dialog(
        root_, QStringLiteral("发票详情 - %1").arg(QString::fromStdString(entry->name)),
        entry_details(*entry), [this, id] { _open_entry_file(id); }, entry_picture(*entry));
    auto *pane = dialog->findChild<DetailsPicture *>();
    if (pane == nullptr)
        return;
    // A large photo takes a moment to decode: the dialog is there at once, its picture follows.
    work_.start_worker([this, target = QPointer<DetailsPicture>(pane), path = pane->details().path,
                        page = pane->details().page] {
        LoadedPicture loaded = load_details_picture(path, page);
        work_.post([target, loaded = std::move(loaded)]() mutable {
            if (target) // the dialog may have been closed meanwhile
                target->show_picture(std::move(loaded));
        });
    });
}

} // namespace invoice_renamer_gui
