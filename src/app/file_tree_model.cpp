#include "file_tree_model.h"

namespace invoice_renamer_gui {

namespace {

// Parsed once: a rebuild makes a row for every entry.
QColor row_color(std::string_view status) {
    static const QColor pending(QString::fromLatin1(status_color("pending")));
    static const QColor success(QString::fromLatin1(status_color("success")));
    static const QColor error(QString::fromLatin1(status_color("error")));
    static const QColor skipped(QString::fromLatin1(status_color("skipped")));
    static const QColor other(QString::fromLatin1(status_color("")));
    if (status == "pending")
        return pending;
    if (status == "success")
        return success;
    if (status == "error")
        return error;
    if (status == "skipped")
        return skipped;
    return other;
}

} // namespace

void FileTreeModel::set_entries(const std::vector<FileListItem> &entries) {
    std::vector<Row> rows;
    rows.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const FileListItem &entry = entries[i];
        rows.push_back({QString::fromStdString(entry.name),
                        QString::fromStdString(status_display_text(entry.status)),
                        QString::fromStdString(entry.new_name), row_color(entry.status),
                        QString::number(i)});
    }
    // The same number of rows: every row's tag is unchanged, so the cells are updated in place
    // and the view only repaints (a reset would lay out every row again).
    if (rows.size() == rows_.size() && !rows.empty()) {
        rows_ = std::move(rows);
        emit dataChanged(index(0, 0), index(static_cast<int>(rows_.size()) - 1, 2));
        return;
    }
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

int FileTreeModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int FileTreeModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : 3;
}

QVariant FileTreeModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size()))
        return {};
    const Row &row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return index.column() == 0 ? row.name : index.column() == 1 ? row.status : row.new_name;
    case Qt::ForegroundRole:
        return row.color;
    case Qt::TextAlignmentRole:
        return index.column() == 1 ? int(Qt::AlignCenter) : int(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::UserRole:
        return row.tag;
    default:
        return {};
    }
}

QVariant FileTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::DisplayRole) {
        static const char *const headings[] = {"文件名", "状态", "新文件名"};
        return section >= 0 && section < 3 ? QString::fromUtf8(headings[section]) : QVariant();
    }
    if (role == Qt::TextAlignmentRole)
        return section == 1 ? int(Qt::AlignCenter) : int(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

} // namespace invoice_renamer_gui
