#pragma once

#include <QObject>

class QLabel;
class QMenu;
class QTreeView;

namespace invoice_renamer_gui {

class FileTreeModel;

// What an accountant asks of the list view: the invoice fields as optional columns, chosen in
// the heading's menu and remembered, and the count and exact sum of the selected rows (of all
// rows when none is selected), for the status line. Part of the list's part.
class FieldColumns : public QObject {
    Q_OBJECT

public:
    FieldColumns(QTreeView *file_tree, FileTreeModel *file_model);

    void _set_field_column_shown(int column, bool shown);
    void _update_selection_sum();

    QMenu *header_menu() const { return header_menu_; }
    // Without a parent: the window puts it in its status line.
    QLabel *selection_sum_label() const { return selection_sum_label_; }

private:
    QTreeView *file_tree_;
    FileTreeModel *file_model_;
    QMenu *header_menu_ = nullptr;
    QLabel *selection_sum_label_ = nullptr;
    bool sum_update_pending_ = false;
};

} // namespace invoice_renamer_gui
