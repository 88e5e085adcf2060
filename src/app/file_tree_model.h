#pragma once

#include "file_list_item.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QString>
#include <vector>

namespace invoice_renamer_gui {

// The rows of the file list: name, status, new name. Each row carries its tag, the decimal
// index of its entry at the last rebuild (Qt::UserRole).
class FileTreeModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    // Rebuilds every row from the entries, in order.
    void set_entries(const std::vector<FileListItem> &entries);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    struct Row {
        QString name;
        QString status;
        QString new_name;
        QColor color;
        QString tag;
    };
    std::vector<Row> rows_;
};

} // namespace invoice_renamer_gui
