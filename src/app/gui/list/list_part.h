#pragma once

#include "file_list.h"
#include "remembered.h"

#include <QObject>
#include <QPoint>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QMainWindow;
class QMenu;
class QPushButton;
class QTreeView;
class QWidget;

namespace invoice_renamer_gui {

class DialogProvider;
class FieldColumns;
class FileTreeModel;
class Session;

// The file list: its pane with the buttons, the view of the session's rows, sorting by a
// column, the rows' menu, files dropped onto it, removing and clearing, the keyboard, and the
// optional invoice columns with the selection's sum (FieldColumns).
class ListPart : public QObject, public Remembered {
    Q_OBJECT

public:
    ListPart(QMainWindow *root, Session &session, DialogProvider &dialogs);
    ~ListPart() override;

    // The pane, for the window's left side.
    QWidget *panel() const { return panel_; }
    // A button of another part in the row of buttons, after 添加文件夹.
    void add_to_button_row(QWidget *button);

    void _refresh_file_tree();
    void _update_file_count();
    void _on_delete_selected();
    void _on_clear_list();
    void _on_double_click();
    // Opens the editor on the row's 新文件名, when rules give names.
    void _edit_new_name(const QModelIndex &row);
    std::vector<FileListItem> _selected_entries() const;
    QMenu *_create_row_menu(const QPoint &pos);
    void _copy_new_names();
    void _reparse_selected();
    void _update_gates();

    // The columns' widths and the sort order.
    void restore_settings(const QSettings &settings) override;
    void save_settings(QSettings &settings) const override;

    // For tests.
    QTreeView *file_tree() const { return file_tree_; }
    QLabel *file_count_label() const { return file_count_label_; }
    QPushButton *add_file_btn() const { return add_file_btn_; }
    QPushButton *add_folder_btn() const { return add_folder_btn_; }
    QPushButton *clear_btn() const { return clear_btn_; }
    QPushButton *delete_btn() const { return delete_btn_; }
    QMenu *header_menu() const;
    QLabel *selection_sum_label() const;

signals:
    void add_files_requested();
    void add_folder_requested();
    void paths_dropped(const QStringList &paths);
    // The entries listed changed (added, removed, cleared): names and watched folders follow.
    void entries_changed();
    // Entries were made to be read again.
    void names_stale();
    // The selection or the order shown changed, a turn of the event loop later.
    void shown_rows_changed();
    void details_requested(FileList::Id id);
    void open_file_requested(FileList::Id id);
    void unzip_requested(FileList::Id id);
    void open_folder_requested(FileList::Id id);
    // The column widths or the sort order changed.
    void settings_changed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _create_left_panel();
    // Sorting, the rows' menu, drag and drop, the keyboard.
    void _setup_habits();
    // The row the user has in hand (the current one when selected, else a selected one), and
    // the list indices of the rows in the order shown.
    std::optional<long long> selected_row() const;
    std::vector<long long> shown_order() const;

    QMainWindow *root_;
    Session &session_;
    DialogProvider &dialogs_;
    QWidget *panel_ = nullptr;
    QLabel *file_count_label_ = nullptr;
    QPushButton *add_file_btn_ = nullptr;
    QPushButton *add_folder_btn_ = nullptr;
    QPushButton *clear_btn_ = nullptr;
    QPushButton *delete_btn_ = nullptr;
    QTreeView *file_tree_ = nullptr;
    QLabel *drop_hint_ = nullptr;
    std::unique_ptr<FieldColumns> columns_;
    bool preview_update_pending_ = false;
};

} // namespace invoice_renamer_gui
