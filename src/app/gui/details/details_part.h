#pragma once

#include "file_list.h"

#include <QObject>
#include <functional>
#include <string>
#include <utility>
#include <vector>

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
    // A field of the entry corrected by hand (empty: the value read), or every correction taken
    // back: kept for the file's content, the entry read again, the names recomputed.
    void _correct_entry(FileList::Id id,
                        const std::vector<std::pair<std::string, std::string>> &changes);
    void _reset_entry(FileList::Id id);
    void _reread_entry(FileList::Id id);
    // Set by the window: the names and the plan recomputed now.
    std::function<void()> names_changed;
    void _open_entry_file(FileList::Id id);
    void _open_entry_folder(FileList::Id id);

private:
    QMainWindow *root_;
    Session &session_;
    WorkQueue &work_;
    DialogProvider &dialogs_;
};

} // namespace invoice_renamer_gui
