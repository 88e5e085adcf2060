// Files changed outside the window while they are listed: renamed back by the command line's
// undo, moved aside by hand, deleted. The rows follow what is on disk before the user acts on
// them, so that a summary never speaks of files that are merely elsewhere.
#include "outside_changes.h"

#include "naming.h"
#include "session.h"

#include <QEvent>
#include <QFileSystemWatcher>
#include <QMainWindow>
#include <QSet>
#include <QTimer>

namespace invoice_renamer_gui {

OutsideChanges::OutsideChanges(QMainWindow *root, Session &session, Naming &naming)
    : root_(root), session_(session), naming_(naming) {
    folder_watcher_ = new QFileSystemWatcher(this);
    outside_check_timer_ = new QTimer(this);
    outside_check_timer_->setSingleShot(true);
    outside_check_timer_->setInterval(300); // a burst of changes is one check
    connect(outside_check_timer_, &QTimer::timeout, this, [this] { _check_listed_files(); });
    connect(folder_watcher_, &QFileSystemWatcher::directoryChanged, this,
            [this] { outside_check_timer_->start(); });
    root_->installEventFilter(this);
}

bool OutsideChanges::eventFilter(QObject *watched, QEvent *event) {
    if (watched == root_ && event->type() == QEvent::WindowActivate)
        outside_check_timer_->start(); // the user may have come back from a file manager
    return QObject::eventFilter(watched, event);
}

void OutsideChanges::_watch_listed_folders() {
    QSet<QString> folders;
    session_.file_list.locked([&folders](const std::vector<FileListItem> &items) {
        for (const FileListItem &item : items)
            folders.insert(
                QString::fromStdString(from_fs_path(to_fs_path(item.path).parent_path())));
    });
    const QStringList watched = folder_watcher_->directories();
    QStringList gone;
    for (const QString &folder : watched)
        if (!folders.contains(folder))
            gone << folder;
    if (!gone.isEmpty())
        folder_watcher_->removePaths(gone);
    for (const QString &folder : watched)
        folders.remove(folder);
    if (!folders.isEmpty())
        folder_watcher_->addPaths(folders.values());
}

void OutsideChanges::_check_listed_files() {
    // A run and an add change the list themselves; their ends check again.
    if (session_.file_list.empty() || session_.rename_running() || session_.adding_files())
        return;
    const int followed = session_.file_list.follow_renamed_files();
    if (followed > 0)
        session_.set_status(
            QStringLiteral("%1 个文件已在列表外改名，列表已随之更新").arg(followed));
    session_.file_list.forget_outcomes_of_missing_files();
    // Names, counters and statuses as the folders are now; the last run's outcomes stay for
    // the rows nothing happened to.
    naming_._update_preview(false);
    session_._refresh_file_tree();
}

} // namespace invoice_renamer_gui
