// The invoice fields as optional columns of the list, and the sum of the selected rows.
#include "field_columns.h"

#include "colors.h"
#include "file_tree_model.h"
#include "money.h"
#include "settings_store.h"
#include "styles.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QTreeView>

namespace invoice_renamer_gui {

namespace {

// The stored value is a list of heading texts. A reworded heading no longer matches its old entry,
// whereas moving a column to another position does no harm.
const QString SHOWN_FIELDS_KEY = QStringLiteral("list/shown_field_columns");

QString heading_of(const FileTreeModel *model, int column) {
    return model->headerData(column, Qt::Horizontal).toString();
}

} // namespace

// The view must already have its model here, because the constructor connects to the model and the
// selection model it finds. The tree and the file model are kept as plain pointers and used on
// every recount.
FieldColumns::FieldColumns(QTreeView *file_tree, FileTreeModel *file_model)
    : file_tree_(file_tree), file_model_(file_model) {
    QHeaderView *header = file_tree_->header();
    // Indexed by the distance from FIRST_FIELD_COLUMN: the first field column gets 220 pixels and
    // the one five places on gets 260. A new field column needs its width added here, since the
    // loop runs to COLUMN_COUNT.
    static constexpr int WIDTHS[] = {220, 220, 180, 90, 90, 260};
    for (int column = FileTreeModel::FIRST_FIELD_COLUMN; column < FileTreeModel::COLUMN_COUNT;
         ++column)
        header->resizeSection(column, WIDTHS[column - FileTreeModel::FIRST_FIELD_COLUMN]);

    // The heading's menu: one check box per optional column. The columns shown last time
    // come back; on first start all are hidden.
    header_menu_ = new QMenu(file_tree_);
    const QStringList shown = open_settings()->value(SHOWN_FIELDS_KEY).toStringList();
    for (int column = FileTreeModel::FIRST_FIELD_COLUMN; column < FileTreeModel::COLUMN_COUNT;
         ++column) {
        const QString heading = heading_of(file_model_, column);
        QAction *action = header_menu_->addAction(heading);
        action->setCheckable(true);
        action->setData(column);
        connect(action, &QAction::toggled, this,
                [this, column](bool on) { _set_field_column_shown(column, on); });
        header->setSectionHidden(column, !shown.contains(heading));
        action->setChecked(shown.contains(heading));
    }
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(header, &QHeaderView::customContextMenuRequested, this, [this](const QPoint &at) {
        header_menu_->popup(file_tree_->header()->viewport()->mapToGlobal(at));
    });

    // The sum sits at the right end of the status line, beside the messages.
    selection_sum_label_ = new QLabel;
    // The label has no parent yet and belongs to whoever places it in a layout. It is hidden
    // further down because a label shown without a parent would open as a window of its own.
    selection_sum_label_->setObjectName(QStringLiteral("selection_sum"));
    selection_sum_label_->setFont(ui_font(9));
    selection_sum_label_->setStyleSheet(
        QStringLiteral("color: %1; background: %2;")
            .arg(QLatin1String(Colors::TEXT_LIGHT), QLatin1String(Colors::PRIMARY)));
    selection_sum_label_->setContentsMargins(10, 0, 10, 0);
    selection_sum_label_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    selection_sum_label_->hide();

    // Recomputed once per turn of the event loop, however many changes came in it.
    const auto schedule = [this] {
        if (sum_update_pending_)
            return;
        // Set until the queued call runs, which makes the signals that follow in the same turn
        // return early.
        sum_update_pending_ = true;
        QTimer::singleShot(0, this, [this] {
            // Reset ahead of the recount, so a signal raised while it runs can queue the next.
            sum_update_pending_ = false;
            _update_selection_sum();
        });
    };
    // Taken from the view and not from `file_model_`, so the signals are those of the rows the
    // view shows.
    QAbstractItemModel *view_model = file_tree_->model();
    connect(file_tree_->selectionModel(), &QItemSelectionModel::selectionChanged, this, schedule);
    connect(view_model, &QAbstractItemModel::modelReset, this, schedule);
    connect(view_model, &QAbstractItemModel::dataChanged, this, schedule);
    connect(view_model, &QAbstractItemModel::rowsInserted, this, schedule);
    connect(view_model, &QAbstractItemModel::rowsRemoved, this, schedule);
    connect(view_model, &QAbstractItemModel::layoutChanged, this, schedule);
}

// Runs from the menu's check boxes. The header is the only record of what is visible: it is
// changed first, then read back to write the full list of headings.
void FieldColumns::_set_field_column_shown(int column, bool shown) {
    QHeaderView *header = file_tree_->header();
    header->setSectionHidden(column, !shown);
    QStringList headings;
    for (int c = FileTreeModel::FIRST_FIELD_COLUMN; c < FileTreeModel::COLUMN_COUNT; ++c)
        if (!header->isSectionHidden(c))
            headings << heading_of(file_model_, c);
    open_settings()->setValue(SHOWN_FIELDS_KEY, headings);
}

// Recounts from scratch each time, so no running sum has to be kept in step with the list.
void FieldColumns::_update_selection_sum() {
    if (file_model_->rowCount() == 0) {
        selection_sum_label_->hide();
        return;
    }
    const QModelIndexList rows = file_tree_->selectionModel()->selectedRows();
    FileTreeModel::Total sum;
    if (rows.isEmpty()) {
        sum = file_model_->total();
    } else {
        for (const QModelIndex &row : rows) {
            const QVariant cents = row.data(FileTreeModel::CENTS_ROLE);
            // Passes three facts about a row: whether it has an amount, the amount in cents, and
            // whether it is a copy of an invoice already in the list. Cents are whole numbers, so
            // adding them loses nothing to rounding.
            sum.add(cents.isValid(), cents.toLongLong(),
                    row.data(FileTreeModel::COPY_ROLE).toBool());
        }
    }
    // The file count includes copies: three selected rows of which one is a copy read "已选 3 个文件",
    // and the note added at the end says that 1 of them was not counted again.
    QString text = rows.isEmpty() ? QStringLiteral("共 %1 个文件").arg(file_model_->rowCount())
                                  : QStringLiteral("已选 %1 个文件").arg(rows.size());
    text += QStringLiteral("，价税合计 %1 元")
                .arg(QString::fromStdString(invoice_export::format_cents(sum.cents)));
    if (sum.missing > 0)
        text += QStringLiteral("（%1 个无金额）").arg(sum.missing);
    // The PDF, OFD and XML of one invoice, or two copies of it, are one invoice in the sum.
    if (sum.copies > 0)
        text += QStringLiteral("，其中 %1 个为同一发票的副本，未重复计入").arg(sum.copies);
    // Text first, then show, so the label never appears with the figures of an earlier list.
    selection_sum_label_->setText(text);
    selection_sum_label_->show();
}

} // namespace invoice_renamer_gui
