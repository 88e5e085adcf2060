#include "file_tree_model.h"

#include "money.h"
#include "path_rules.h"
#include "rename_engine.h"

#include <QCollator>
#include <QCollatorSortKey>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QLocale>
#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <limits>
#include <numeric>
#include <unordered_map>

namespace invoice_renamer_gui {

namespace {

// Each colour parsed once: a rebuild makes a row for every entry, and the colours are a few
// constant texts.
QColor row_color(const char *color) {
    static std::vector<std::pair<const char *, QColor>> known;
    for (const auto &[text, parsed] : known)
        if (text == color)
            return parsed;
    known.emplace_back(color, QColor(QString::fromLatin1(color)));
    return known.back().second;
}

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

Qt::Alignment column_alignment(int column) {
    switch (column) {
    case FileTreeModel::STATUS:
    case FileTreeModel::DATE:
        return Qt::AlignCenter;
    case FileTreeModel::TOTAL:
        return Qt::AlignRight | Qt::AlignVCenter;
    default:
        return Qt::AlignLeft | Qt::AlignVCenter;
    }
}

} // namespace

// Why a row adds nothing to the sum, for the total column's tooltip.
QString FileTreeModel::total_missing_reason(const Fields &fields) {
    if (fields.state != ParseState::PARSED)
        return QStringLiteral("未读取到发票信息，不计入合计");
    const QString &text = fields.texts[FileTreeModel::TOTAL - FileTreeModel::FIRST_FIELD_COLUMN];
    if (!text.isEmpty())
        return QStringLiteral("价税合计“%1”不是金额，不计入合计").arg(text);
    return QStringLiteral("发票中未识别到价税合计，不计入合计");
}

FileTreeModel::Fields FileTreeModel::fields_of(const FileListItem &entry) {
    using rename_engine::RuleField;
    Fields fields{entry.id, entry.stamp, entry.parse_state, {}, 0, false};
    // 所在文件夹: where the file is, whether it was read or not.
    fields.texts[FOLDER - FIRST_FIELD_COLUMN] =
        QDir::toNativeSeparators(QFileInfo(QString::fromStdString(entry.path)).absolutePath());
    if (entry.parse_state != ParseState::PARSED)
        return fields;
    // The field values depend on no setting of the engine: any engine cleans them alike.
    static const rename_engine::RenameEngine engine;
    static constexpr RuleField SHOWN[] = {RuleField::SELLER_NAME, RuleField::BUYER_NAME,
                                          RuleField::INVOICE_NUMBER, RuleField::INVOICE_DATE,
                                          RuleField::AMOUNT};
    std::string amount;
    for (std::size_t i = 0; i < std::size(SHOWN); ++i) {
        std::string value;
        try {
            // The total column holds the total with tax only, never the amount without it
            // that the naming slot falls back to: a sum of mixed values is no sum.
            if (SHOWN[i] != RuleField::AMOUNT || !entry.record.total_amount.empty())
                value = engine._get_field_value({SHOWN[i], {}}, entry.record);
        } catch (...) {
            value.clear();
        }
        fields.texts[i] = QString::fromStdString(value);
        if (SHOWN[i] == RuleField::AMOUNT)
            amount = std::move(value);
    }
    if (const auto cents = invoice_export::cents_of(amount)) {
        fields.cents = *cents;
        fields.has_cents = true;
    }
    return fields;
}

FileTreeModel::Row FileTreeModel::row_of(const FileListItem &entry, std::size_t position,
                                         const Fields *kept) {
    const StatusDisplay status = status_display(entry);
    return {QString::fromStdString(entry.name),
            QString::fromStdString(status.text),
            QString::fromStdString(entry.new_name),
            row_color(status.color),
            QString::number(position),
            kept ? *kept : fields_of(entry),
            QString::fromStdString(status.tooltip),
            QString::fromStdString(entry.path),
            entry.later_copy};
}

void FileTreeModel::Total::add(bool has, std::int64_t row_cents, bool copy) {
    if (copy) {
        ++copies;
        return;
    }
    if (has && invoice_export::add_cents(cents, row_cents)) {
        ++counted;
    } else {
        ++missing;
    }
}

bool FileTreeModel::extends_rows(const std::vector<FileListItem> &entries) const {
    if (rows_.empty() || entries.size() <= rows_.size())
        return false;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const Fields &f = rows_[i].fields;
        if (f.id != entries[i].id || !(f.stamp == entries[i].stamp) ||
            f.state != entries[i].parse_state)
            return false;
    }
    return true;
}

void FileTreeModel::set_entries(const std::vector<FileListItem> &entries) {
    // Entries only added after the rows (an add's batches): only the new rows are made and
    // inserted, so that the selection and the scroll position stay, and a batch costs what it
    // brings, not the whole list. The rows before keep their texts until the naming that
    // follows every change of the list brings their names and statuses.
    if (extends_rows(entries)) {
        // The caller holds the list's lock: a provisional name asked now (the sort below) would
        // wait for it for ever.
        namer_ = nullptr;
        provisional_.clear();
        const std::size_t first = rows_.size();
        beginInsertRows({}, static_cast<int>(first), static_cast<int>(entries.size()) - 1);
        rows_.reserve(entries.size());
        for (std::size_t i = first; i < entries.size(); ++i) {
            rows_.push_back(row_of(entries[i], i, nullptr));
            total_.add(rows_.back().fields.has_cents, rows_.back().fields.cents, rows_.back().copy);
            order_.push_back(static_cast<int>(i));
        }
        endInsertRows();
        if (sort_column_ >= 0)
            apply_order(sorted_order());
        return;
    }
    // The invoice columns of an entry whose record is unchanged are taken over, so that a
    // rebuild after a key press cleans no value again.
    std::unordered_map<std::uint64_t, const Fields *> kept;
    const auto reuse = [&](std::size_t i, const FileListItem &entry) -> const Fields * {
        const auto same = [&](const Fields &f) {
            return f.id == entry.id && f.stamp == entry.stamp && f.state == entry.parse_state;
        };
        if (i < rows_.size() && same(rows_[i].fields))
            return &rows_[i].fields;
        if (kept.empty())
            for (const Row &row : rows_)
                kept.emplace(row.fields.id, &row.fields);
        const auto it = kept.find(entry.id);
        return it != kept.end() && same(*it->second) ? it->second : nullptr;
    };
    std::vector<Row> rows;
    rows.reserve(entries.size());
    Total total;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        rows.push_back(row_of(entries[i], i, reuse(i, entries[i])));
        total.add(rows.back().fields.has_cents, rows.back().fields.cents, rows.back().copy);
    }
    total_ = total;
    namer_ = nullptr;
    provisional_.clear();
    // The same number of rows: every row's tag is unchanged, so the cells are updated in place
    // and the view only repaints (a reset would lay out every row again).
    if (rows.size() == rows_.size() && !rows.empty()) {
        rows_ = std::move(rows);
        if (sort_column_ >= 0)
            apply_order(sorted_order());
        emit dataChanged(index(0, 0), index(static_cast<int>(rows_.size()) - 1, columnCount() - 1));
        return;
    }
    beginResetModel();
    rows_ = std::move(rows);
    order_ = identity(rows_.size());
    if (sort_column_ >= 0)
        order_ = sorted_order();
    endResetModel();
}

std::vector<FileTreeModel::PlannedRow> FileTreeModel::set_plan(std::vector<PlannedRow> planned,
                                                               const PlannedOrder &order) {
    namer_ = nullptr;
    provisional_.clear();
    std::size_t next = 0, matched = 0;
    for (Row &row : rows_) { // both in id order
        while (next < planned.size() && planned[next].id < row.fields.id)
            ++next;
        if (next == planned.size())
            break;
        PlannedRow &plan = planned[next];
        if (plan.id != row.fields.id)
            continue;
        ++matched;
        // Swapped, not assigned: the replaced texts leave with the returned rows.
        std::swap(row.new_name, plan.new_name);
        std::swap(row.status, plan.status);
        std::swap(row.status_tip, plan.status_tip);
        row.color = row_color(plan.color);
        row.copy = plan.copy;
    }
    // Which rows are copies follows the plan of the whole list: the sum is made again.
    Total total;
    for (const Row &row : rows_)
        total.add(row.fields.has_cents, row.fields.cents, row.copy);
    total_ = total;
    if (rows_.empty())
        return planned;
    if (sort_column_ == NEW_NAME || sort_column_ == STATUS) {
        const bool ready = order.column == sort_column_ && order.order == sort_order_ &&
                           matched == rows_.size() && order.rows.size() == rows_.size();
        apply_order(ready ? order.rows : sorted_order());
    }
    emit dataChanged(index(0, STATUS), index(static_cast<int>(rows_.size()) - 1, NEW_NAME));
    return planned;
}

void FileTreeModel::show_names_from(std::function<QString(std::uint64_t)> namer) {
    namer_ = std::move(namer);
    provisional_.assign(rows_.size(), std::nullopt);
    if (!rows_.empty())
        emit dataChanged(index(0, NEW_NAME), index(static_cast<int>(rows_.size()) - 1, NEW_NAME));
}

Qt::ItemFlags FileTreeModel::flags(const QModelIndex &index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (index.isValid() && index.column() == NEW_NAME && rules_chosen_)
        f |= Qt::ItemIsEditable;
    return f;
}

bool FileTreeModel::setData(const QModelIndex &index, const QVariant &value, int role) {
    if (role != Qt::EditRole || !index.isValid() || index.column() != NEW_NAME ||
        index.row() >= static_cast<int>(rows_.size()) || !on_new_name_typed)
        return false;
    const std::size_t entry = static_cast<std::size_t>(index.row());
    const QString typed = value.toString().trimmed();
    if (typed == new_name_of(entry))
        return false;
    on_new_name_typed(rows_[entry].fields.id, typed);
    return true;
}

QString FileTreeModel::new_name_of(std::size_t entry) const {
    if (!namer_ || entry >= provisional_.size())
        return rows_[entry].new_name;
    std::optional<QString> &name = provisional_[entry];
    if (!name)
        name = namer_(rows_[entry].fields.id);
    return *name;
}

void FileTreeModel::set_rules_chosen(bool chosen) {
    if (chosen == rules_chosen_)
        return;
    rules_chosen_ = chosen;
    if (!rows_.empty())
        emit dataChanged(index(0, STATUS), index(static_cast<int>(rows_.size()) - 1, NEW_NAME));
}

void FileTreeModel::sort(int column, Qt::SortOrder order) {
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
        if (!is_number(keys[i]))
            numbers = false;
    }
    std::vector<int> order = identity(n);
    const bool descending = sort_order_ == Qt::DescendingOrder;
    if (numbers) {
        std::vector<double> values(n);
        for (std::size_t i = 0; i < n; ++i)
            values[i] = keys[i].toDouble();
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            const double x = values[static_cast<std::size_t>(a)];
            const double y = values[static_cast<std::size_t>(b)];
            return descending ? y < x : x < y;
        });
        return order;
    }
    std::vector<QString> texts(n);
    for (std::size_t i = 0; i < n; ++i)
        texts[i] = keys[i].isValid() ? keys[i].toString()
                                     : cell(i, sort_column_, Qt::DisplayRole).toString();
    static const QCollator collator = text_collator();
    return collated_order(texts, sort_order_, collator);
}

QCollator FileTreeModel::text_collator() {
    QCollator collator{QLocale(QLocale::Chinese, QLocale::China)};
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

std::vector<int> FileTreeModel::collated_order(const std::vector<QString> &texts,
                                               Qt::SortOrder order, const QCollator &collator) {
    const bool descending = order == Qt::DescendingOrder;
#ifdef Q_OS_WIN
    // Qt 6.4's sort keys on Windows hold the system's key bytes as UTF-16 units (and as many
    // again unset), so that comparing them can invert an order (f1 before f0): the system's
    // own comparison is used instead.
    std::vector<int> by_compare = identity(texts.size());
    std::stable_sort(by_compare.begin(), by_compare.end(), [&](int a, int b) {
        const int c = collator.compare(texts[static_cast<std::size_t>(a)],
                                       texts[static_cast<std::size_t>(b)]);
        return descending ? c > 0 : c < 0;
    });
    return by_compare;
#else
    std::vector<QCollatorSortKey> sort_keys;
    sort_keys.reserve(texts.size());
    for (const QString &text : texts)
        sort_keys.push_back(collator.sortKey(text));
    std::vector<int> rows = identity(texts.size());
    std::stable_sort(rows.begin(), rows.end(), [&](int a, int b) {
        const int c =
            sort_keys[static_cast<std::size_t>(a)].compare(sort_keys[static_cast<std::size_t>(b)]);
        return descending ? c > 0 : c < 0;
    });
    return rows;
#endif
}

void FileTreeModel::apply_order(std::vector<int> order) {
    if (order == order_)
        return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<int> new_row(order.size());
    for (std::size_t r = 0; r < order.size(); ++r)
        new_row[static_cast<std::size_t>(order[r])] = static_cast<int>(r);
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex &old : from) {
        const auto entry = static_cast<std::size_t>(order_[static_cast<std::size_t>(old.row())]);
        to << index(new_row[entry], old.column());
    }
    order_ = std::move(order);
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

int FileTreeModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int FileTreeModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : COLUMN_COUNT;
}

QVariant FileTreeModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size()))
        return {};
    return cell(static_cast<std::size_t>(order_[static_cast<std::size_t>(index.row())]),
                index.column(), role);
}

namespace {

// The small mark of a photo or scan: the theme's picture icon, or a framed hill and sun drawn.
QIcon picture_mark() {
    static const QIcon icon = [] {
        QPixmap drawn(16, 16);
        drawn.fill(Qt::transparent);
        QPainter p(&drawn);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QColor(90, 110, 140));
        p.setBrush(QColor(225, 236, 248));
        p.drawRect(1, 2, 13, 11);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(80, 150, 90));
        p.drawPolygon(QPolygon({QPoint(2, 13), QPoint(6, 7), QPoint(10, 13)}));
        p.setBrush(QColor(230, 170, 40));
        p.drawEllipse(QPoint(11, 6), 2, 2);
        p.end();
        return QIcon::fromTheme(QStringLiteral("image-x-generic"), QIcon(drawn));
    }();
    return icon;
}

} // namespace

QVariant FileTreeModel::cell(std::size_t entry, int column, int role) const {
    const Row &row = rows_[entry];
    switch (role) {
    case Qt::EditRole: // the box starts from the name the run would give
        if (column == NEW_NAME)
            return new_name_of(entry);
        return {};
    case Qt::DisplayRole:
        switch (column) {
        case NAME:
            return row.name;
        case STATUS:
            if (!rules_chosen_ && row.status == QStringLiteral("已是目标名称"))
                return QStringLiteral("未选择规则");
            return row.status;
        case NEW_NAME:
            return rules_chosen_ ? new_name_of(entry) : choose_rules_text();
        default:
            if (column >= FIRST_FIELD_COLUMN && column < COLUMN_COUNT)
                return row.fields.texts[static_cast<std::size_t>(column - FIRST_FIELD_COLUMN)];
            return {};
        }
    case Qt::ToolTipRole: // the names in full, however narrow their column; why the status
        if (!rules_chosen_ && (column == STATUS || column == NEW_NAME))
            return choose_rules_text();
        if (column == STATUS)
            return row.status_tip.isEmpty() ? QVariant() : QVariant(row.status_tip);
        if (column == NAME) // where the file is, which the name alone does not say
            return row.path.isEmpty() ? row.name : QDir::toNativeSeparators(row.path);
        if (column == NEW_NAME)
            return new_name_of(entry);
        if (column == SELLER || column == BUYER)
            return row.fields.texts[static_cast<std::size_t>(column - FIRST_FIELD_COLUMN)];
        if (column == TOTAL && !row.fields.has_cents)
            return total_missing_reason(row.fields);
        return {};
    case Qt::DecorationRole: // photos and scans are told from e-invoices at a glance
        if (column == NAME && invoice_parser::is_image_format(row.name.toStdString()))
            return picture_mark();
        return {};
    case Qt::ForegroundRole:
        return row.color;
    case Qt::TextAlignmentRole:
        return int(column_alignment(column));
    case Qt::UserRole:
        return row.tag;
    case SORT_ROLE:
        // Totals sort by their value; a row without one comes before every amount.
        if (column == TOTAL)
            return row.fields.has_cents ? qlonglong(row.fields.cents)
                                        : std::numeric_limits<qlonglong>::min();
        return {};
    case CENTS_ROLE:
        return row.fields.has_cents ? QVariant(qlonglong(row.fields.cents)) : QVariant();
    case COPY_ROLE:
        return row.copy;
    default:
        return {};
    }
}

QVariant FileTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::DisplayRole) {
        static const char *const headings[COLUMN_COUNT] = {"文件名",   "状态",     "新文件名",
                                                           "销售方",   "购买方",   "发票号码",
                                                           "开票日期", "价税合计", "所在文件夹"};
        return section >= 0 && section < COLUMN_COUNT ? QString::fromUtf8(headings[section])
                                                      : QVariant();
    }
    if (role == Qt::TextAlignmentRole)
        return section == STATUS || section == DATE ? int(Qt::AlignCenter)
                                                    : int(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

} // namespace invoice_renamer_gui
