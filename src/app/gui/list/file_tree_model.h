#pragma once

#include "file_list_item.h"
#include "preview.h"

#include <QAbstractTableModel>
#include <QCollator>
#include <QColor>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace invoice_renamer_gui {

// The rows of the file list: name, status, new name, then the optional columns of invoice
// fields (hidden until the user shows them). Each row carries its tag, the decimal index of
// its entry at the last rebuild (Qt::UserRole).
//
// Rows are sorted by any column through `sort` (column -1: list order). The sort is stable: rows
// with equal keys keep their list order, in both directions. A column orders its rows by its
// SORT_ROLE value where it gives one (numbers compare as numbers), otherwise by its display
// text in Chinese collation with numbers in names compared as numbers.
class FileTreeModel : public QAbstractTableModel {
public:
    static constexpr int SORT_ROLE = Qt::UserRole + 1;
    // The row's total with tax in cents (qlonglong); invalid when it has none readable.
    static constexpr int CENTS_ROLE = Qt::UserRole + 2;
    // True for a row whose invoice an earlier row holds already: a copy, left out of sums.
    static constexpr int COPY_ROLE = Qt::UserRole + 3;
    enum Column {
        NAME,
        STATUS,
        NEW_NAME,
        SELLER,
        BUYER,
        NUMBER,
        DATE,
        TOTAL,
        FOLDER,
        COLUMN_COUNT
    };
    static constexpr int FIRST_FIELD_COLUMN = SELLER;

    using QAbstractTableModel::QAbstractTableModel;

    // Rebuilds every row from the entries, in order, then sorts them as last asked. Entries that
    // only add to the rows listed (the same entries first, their records unchanged) are inserted
    // after them, the rows before kept as they are.
    void set_entries(const std::vector<FileListItem> &entries);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // 新文件名 may be typed over (F2, a double-click on it) once rules are chosen; the name
    // typed goes to `on_new_name_typed` with the entry's id.
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    std::function<void(std::uint64_t id, const QString &name)> on_new_name_typed;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // With every slot at 无 no name is proposed: the new-name column asks for rules instead
    // of showing each file's own name as its target.
    void set_rules_chosen(bool chosen);
    bool rules_chosen() const { return rules_chosen_; }
    static QString choose_rules_text() { return QStringLiteral("请在右侧选择命名规则"); }

    // What a naming pass gives one row: its new name and status with the plan over the list,
    // made into display values on the worker so that taking a pass in only moves them.
    struct PlannedRow {
        std::uint64_t id = 0;
        QString new_name;
        QString status;
        const char *color = nullptr; // one of the status colours
        QString status_tip;
        bool copy = false; // see COPY_ROLE
    };
    // Every row's new name and status from a naming pass, by entry id (rows of entries not in
    // it keep theirs); ends the provisional names below. Sorts again only when the rows are
    // sorted by one of these two columns. Returns the texts replaced, for the caller to free
    // where it suits.
    // `order`, when made for the rows as they are and the sort asked now, is the sorted order
    // of the planned rows, so that it need not be worked out here.
    struct PlannedOrder {
        int column = -1;
        Qt::SortOrder order = Qt::AscendingOrder;
        std::vector<int> rows; // view row -> list position
    };
    [[nodiscard]] std::vector<PlannedRow> set_plan(std::vector<PlannedRow> planned,
                                                   const PlannedOrder &order);
    // The stable order of `texts` (by list position) in Chinese collation with numbers in them
    // compared as numbers, as the text columns sort; any thread, each with its own collator.
    static QCollator text_collator();
    static std::vector<int> collated_order(const std::vector<QString> &texts, Qt::SortOrder order,
                                           const QCollator &collator);
    // While a naming pass runs, the new-name column shows what `namer` gives for an entry id,
    // asked only for the rows painted (the rows in view), each once.
    void show_names_from(std::function<QString(std::uint64_t id)> namer);
    bool names_provisional() const { return static_cast<bool>(namer_); }

    int sort_column() const { return sort_column_; }
    Qt::SortOrder sort_order() const { return sort_order_; }

    // The sum of every row's total: the cents of the rows that have one, and how many lack it;
    // a copy of an invoice counted already adds nothing but to `copies`.
    struct Total {
        std::int64_t cents = 0;
        int counted = 0;
        int missing = 0;
        int copies = 0;
        void add(bool has, std::int64_t row_cents, bool copy = false);
    };
    Total total() const { return total_; }

private:
    static constexpr std::size_t FIELD_COLUMNS = COLUMN_COUNT - FIRST_FIELD_COLUMN;
    // What the invoice columns show: the values the name is built from, fixed while the
    // entry's record is (so kept across rebuilds).
    struct Fields {
        std::uint64_t id = 0;
        FileStamp stamp;
        ParseState state = ParseState::NONE;
        std::array<QString, FIELD_COLUMNS> texts;
        std::int64_t cents = 0;
        bool has_cents = false;
    };
    static QString total_missing_reason(const Fields &fields);
    struct Row {
        QString name;
        QString status;
        QString new_name;
        QColor color;
        QString tag;
        Fields fields;
        QString status_tip; // why the status is what it is
        QString path;       // the file's full path, the name's tooltip
        bool copy = false;
    };
    static Fields fields_of(const FileListItem &entry);
    // The row of the entry at list position `position`; its invoice columns from `kept` when
    // given.
    static Row row_of(const FileListItem &entry, std::size_t position, const Fields *kept);
    bool extends_rows(const std::vector<FileListItem> &entries) const;
    // The value of one cell of the entry at list position `entry`, whatever the sorting.
    QVariant cell(std::size_t entry, int column, int role) const;
    std::vector<int> sorted_order() const;
    // Moves the rows into `order` (view row -> list position); selections follow their entries.
    void apply_order(std::vector<int> order);

    QString new_name_of(std::size_t entry) const;

    std::vector<Row> rows_;
    std::vector<int> order_; // view row -> list position
    bool rules_chosen_ = true;
    std::function<QString(std::uint64_t)> namer_;
    mutable std::vector<std::optional<QString>> provisional_; // by list position
    int sort_column_ = -1;
    Qt::SortOrder sort_order_ = Qt::AscendingOrder;
    Total total_;
};

} // namespace invoice_renamer_gui
