#pragma once

#include "file_list.h"

#include <QObject>

class QMainWindow;

namespace invoice_renamer_gui {

class DialogProvider;
class Session;
class WorkQueue;

// One entry looked at closely: its details dialog (a double-click, Enter), with the picture
// loaded on a worker; its file opened in the system's program, its folder in the file manager.
class DetailsPart : public QObject {
    Q_OBJECT

public:
    DetailsPart(QMainWindow *root, Session &session, WorkQueue &work, DialogProvider &dialogs);

    void _show_details(FileList::Id id);
    void _open_entry_file(FileList::Id id);
    void _open_entry_folder(FileList::Id id);

private:
    QMainWindow *root_;
    Session &session_;
    WorkQueue &work_;
    DialogProvider &dialogs_;
};

} // namespace invoice_renamer_gui
