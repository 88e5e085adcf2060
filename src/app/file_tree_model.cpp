/*
 * Shows the entries as a flat three-column table that can be sorted without moving the rows
 * themselves. rows_ stays in entry order, while order_ maps each view row to an index in rows_ and
 * must remain a permutation of the same length. set_entries replaces the rows and sort picks the
 * column; both get a new order from sorted_order. data translates a view row through order_ before
 * cell reads it.
 */
#include "file_tree_model.h"

#include <QCollator>
#include <QCollatorSortKey>
#include <QLocale>
#include <algorithm>
#include <numeric>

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

// Goes by the stored type, so a string of digits counts as text.
bool is_number(const QVariant &value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

std::vector<int> identity(std::size_t n) {
    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    return order;
}

} // namespace

// The chosen sort survives a rebuild, since the column and direction are kept and applied to the
// new rows.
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
        // The rows must be in place before sorting, because sorted_order reads its keys from
        // rows_. The old order_ still fits, as the length is the same.
        rows_ = std::move(rows);
        if (sort_column_ >= 0)
            apply_order(sorted_order());
        // Sent even when the order stays the same, since apply_order then emits nothing and the
        // cell texts may have changed. The range needs at least one row, hence the test for empty
        // above.
        emit dataChanged(index(0, 0), index(static_cast<int>(rows_.size()) - 1, columnCount() - 1));
        return;
    }
    // With a different row count the old indexes can't be carried over. Rows and order are swapped
    // between the two reset calls, so views don't read one without the other.
    beginResetModel();
    rows_ = std::move(rows);
    order_ = identity(rows_.size());
    // Assigned directly, as layout signals don't belong inside a reset.
    if (sort_column_ >= 0)
        order_ = sorted_order();
    endResetModel();
}

void FileTreeModel::sort(int column, Qt::SortOrder order) {
    // A column outside the table, such as -1, turns sorting off and brings back entry order.
    sort_column_ = column >= 0 && column < columnCount() ? column : -1;
    sort_order_ = order;
    apply_order(sort_column_ >= 0 ? sorted_order() : identity(rows_.size()));
}

std::vector<int> FileTreeModel::sorted_order() const {
    // Keys are taken once per row: a comparison then costs no lookup and no collation setup.
    const std::size_t n = rows_.size();
    std::vector<QVariant> keys(n);
    bool numbers = n > 0;
    for (std::size_t i = 0; i < n; ++i) {
        keys[i] = cell(i, sort_column_, SORT_ROLE);
        // One key that is not a number switches the whole column to text comparison.
        if (!is_number(keys[i]))
            numbers = false;
    }
    std::vector<int> order = identity(n);
    const bool descending = sort_order_ == Qt::DescendingOrder;
    if (numbers) {
        std::vector<double> values(n);
        for (std::size_t i = 0; i < n; ++i)
            values[i] = keys[i].toDouble();
        // Descending swaps the operands instead of reversing the result, so ties keep entry order
        // both ways: values 3, 1, 3 give 1, 0, 2 ascending and 0, 2, 1 descending.
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            const double x = values[static_cast<std::size_t>(a)];
            const double y = values[static_cast<std::size_t>(b)];
            return descending ? y < x : x < y;
        });
        return order;
    }
    static const QCollator collator = [] {
        QCollator c{QLocale(QLocale::Chinese, QLocale::China)};
        // Digit runs compare by value, so 2 comes before 10.
        c.setNumericMode(true);
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    std::vector<QCollatorSortKey> sort_keys;
    sort_keys.reserve(n);
    // A row with no sort key of its own is sorted by its displayed text.
    for (std::size_t i = 0; i < n; ++i)
        sort_keys.push_back(collator.sortKey(
            keys[i].isValid() ? keys[i].toString()
                              : cell(i, sort_column_, Qt::DisplayRole).toString()));
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const int c =
            sort_keys[static_cast<std::size_t>(a)].compare(sort_keys[static_cast<std::size_t>(b)]);
        // Both tests are strict: equal keys must give false, or the sort's ordering requirement is
        // broken.
        return descending ? c > 0 : c < 0;
    });
    return order;
}

// Reorders the view while keeping selections and other persistent indexes on the same entries. The
// announcement comes before any change, and the indexes are moved before layoutChanged tells views
// to read again.
void FileTreeModel::apply_order(std::vector<int> order) {
    if (order == order_)
        return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // The inverse of order, from entry to view row: order 2, 0, 1 gives new_row 1, 2, 0.
    std::vector<int> new_row(order.size());
    for (std::size_t r = 0; r < order.size(); ++r)
        new_row[static_cast<std::size_t>(order[r])] = static_cast<int>(r);
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex &old : from) {
        // order_ must still be the old one here, as it tells which entry the old row showed. Going
        // from 0, 1, 2 to 2, 0, 1, an index on row 2 belongs to entry 2 and moves to row 0.
        const auto entry = static_cast<std::size_t>(order_[static_cast<std::size_t>(old.row())]);
        to << index(new_row[entry], old.column());
    }
    order_ = std::move(order);
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// Cells have no children, so a valid parent has no rows.
int FileTreeModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int FileTreeModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : 3;
}

QVariant FileTreeModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size()))
        return {};
    return cell(static_cast<std::size_t>(order_[static_cast<std::size_t>(index.row())]),
                index.column(), role);
}

// Takes an index into rows_, not a view row, so sorted_order can read keys without depending on
// the current order.
QVariant FileTreeModel::cell(std::size_t entry, int column, int role) const {
    const Row &row = rows_[entry];
    switch (role) {
    case Qt::DisplayRole:
        return column == 0 ? row.name : column == 1 ? row.status : row.new_name;
    case Qt::ToolTipRole: // the names in full, however narrow their column
        return column == 0 ? row.name : column == 2 ? row.new_name : QVariant();
    case Qt::ForegroundRole:
        return row.color;
    case Qt::TextAlignmentRole:
        return column == 1 ? int(Qt::AlignCenter) : int(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::UserRole:
        // The tag names the entry, not the view row, so it still leads to the right entry after
        // sorting.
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
        // The range check keeps a stray section from reading past the headings.
        return section >= 0 && section < 3 ? QString::fromUtf8(headings[section]) : QVariant();
    }
    if (role == Qt::TextAlignmentRole)
        return section == 1 ? int(Qt::AlignCenter) : int(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

} // namespace invoice_renamer_gui
