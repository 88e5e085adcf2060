#pragma once

#include <QObject>

class QFileSystemWatcher;
class QMainWindow;
class QTimer;

namespace invoice_renamer_gui {

class Naming;
class Session;

// Changes made to the listed files outside the window: a watcher on their folders, and a
// check when the window becomes active. Files renamed in their folder are followed; names
// and statuses are made again.
class OutsideChanges : public QObject {
    Q_OBJECT

public:
    OutsideChanges(QMainWindow *root, Session &session, Naming &naming);

    void _watch_listed_folders();
    void _check_listed_files();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QMainWindow *root_;
    Session &session_;
    Naming &naming_;
    QFileSystemWatcher *folder_watcher_ = nullptr;
    QTimer *outside_check_timer_ = nullptr;
};

} // namespace invoice_renamer_gui
