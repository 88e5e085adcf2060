// One entry looked at closely: the details view, its file or folder opened.
#include "details_part.h"

#include "add_task.h"
#include "corrections.h"
#include "details_dialog.h"
#include "details_picture.h"
#include "dialog_provider.h"
#include "kept_corrections.h"
#include "session.h"
#include "shown_paths.h"
#include "work_queue.h"

#include <QDialog>
#include <QMainWindow>
#include <QPointer>

namespace invoice_renamer_gui {

namespace {

// Searches a snapshot, so the caller gets an entry of its own: later changes to the list don't
// show in it, and code that needs the state after a change must look the id up again. An id no
// longer in the list gives nullopt, which callers treat as nothing to do.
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
    // The error_code form doesn't throw: a path that can't be examined counts as not found and
    // gets the same status message.
    if (!std::filesystem::is_regular_file(to_fs_path(entry->path), ec)) {
        session_.set_status(
            QStringLiteral("找不到文件: %1").arg(shown_path(QString::fromStdString(entry->path))));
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
    // A bare file name has an empty parent path, so it ends here rather than as a request to open
    // "".
    if (folder.empty() || !std::filesystem::is_directory(folder, ec)) {
        session_.set_status(QStringLiteral("找不到文件夹: %1")
                                .arg(shown_path(QString::fromStdString(from_fs_path(folder)))));
        return;
    }
    dialogs_.open_folder(QString::fromStdString(from_fs_path(folder)));
}

// Hands the changes over one at a time, not as a unit: if the second of three throws, the first
// has already been set and the third is never tried.
void DetailsPart::_correct_entry(FileList::Id id,
                                 const std::vector<std::pair<std::string, std::string>> &changes) {
    const std::optional<FileListItem> entry = entry_with_id(session_.file_list, id);
    if (!entry)
        return;
    try {
        for (const auto &[member, value] : changes)
            KeptCorrections::shared().set(entry->path, member,
                                          value.empty() ? std::nullopt : std::optional(value));
    } catch (const std::exception &e) {
        dialogs_.show_warning(root_, QStringLiteral("无法保存修改"), QString::fromUtf8(e.what()));
    }
    // Runs after a failure too, so that the entry is parsed again with whatever corrections were
    // kept before the exception.
    _reread_entry(id);
}

void DetailsPart::_reset_entry(FileList::Id id) {
    const std::optional<FileListItem> entry = entry_with_id(session_.file_list, id);
    if (!entry)
        return;
    try {
        KeptCorrections::shared().reset(entry->path);
    } catch (const std::exception &e) {
        dialogs_.show_warning(root_, QStringLiteral("无法保存修改"), QString::fromUtf8(e.what()));
    }
    _reread_entry(id);
}

// Parses the entry in place inside the list's locked section, unlike the other methods here, which
// work on copies. names_changed is called only once that section has ended.
void DetailsPart::_reread_entry(FileList::Id id) {
    session_.file_list.locked([id](std::vector<FileListItem> &items) {
        for (FileListItem &item : items)
            if (item.id == id)
                parse_entry(item, stamp_of(item.path));
    });
    if (names_changed)
        names_changed();
}

// The callbacks given to the dialog capture the id, not the entry, and look it up at each call.
// The dialog outlives this method, and by then the entry may have changed or gone.
void DetailsPart::_show_details(FileList::Id id) {
    const std::optional<FileListItem> entry = entry_with_id(session_.file_list, id);
    if (!entry)
        return;
    // The lines of the entry as it stands after a change, and the lines corrected by hand.
    const auto lines_now = [this, id] {
        // Must run after the correction or reset has been applied; `entry` above still holds the
        // old values. An entry that has gone gives no lines.
        const std::optional<FileListItem> now = entry_with_id(session_.file_list, id);
        return now ? entry_details(*now) : DetailsEditing::Lines{};
    };
    DetailsEditing editing;
    editing.save = [this, id, lines_now](const DetailsEditing::Lines &changed) {
        std::vector<std::pair<std::string, std::string>> changes;
        // Lines come back under their shown labels; those without a member, such as the path, are
        // dropped here.
        for (const auto &[label, value] : changed)
            if (const std::string member = corrected_member(label); !member.empty())
                changes.emplace_back(member, value.toStdString());
        _correct_entry(id, changes);
        return lines_now();
    };
    editing.reset = [this, id, lines_now] {
        _reset_entry(id);
        return lines_now();
    };
    editing.edited = [this, id] {
        QStringList labels;
        // Goes from each edited name to its field, then to the details line with the same member,
        // so the labels returned are exactly those entry_details produces. Names without a
        // correctable field add nothing.
        if (const std::optional<FileListItem> now = entry_with_id(session_.file_list, id))
            for (const std::string &shown : now->edited)
                if (const auto *field = rename_engine::correctable_field(shown))
                    for (const auto &[label, value] : entry_details(*now))
                        if (corrected_member(label) == field->member)
                            labels << label;
        return labels;
    };
    QDialog *dialog = show_details_dialog(
        root_, QStringLiteral("发票详情 - %1").arg(QString::fromStdString(entry->name)),
        entry_details(*entry), [this, id] { _open_entry_file(id); }, entry_picture(*entry),
        std::move(editing));
    // The pane is found only if entry_picture gave a picture; without one there is nothing to
    // load.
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
