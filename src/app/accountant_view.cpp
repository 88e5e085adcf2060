// What an accountant asks of the list: the invoice fields as optional columns, the count and
// exact sum of the selected rows in the status line, and the list exported as a workbook.
#include "colors.h"
#include "file_tree_model.h"
#include "invoice_renamer_gui.h"
#include "list_export.h"
#include "money.h"
#include "settings_store.h"
#include "styles.h"

#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QMenu>
#include <QTimer>
#include <QTreeView>

namespace invoice_renamer_gui {

namespace {

// Holds the heading texts of the visible columns, not their numbers: a saved choice survives a
// reordering of the columns, but a reworded heading no longer matches it.
const QString SHOWN_FIELDS_KEY = QStringLiteral("list/shown_field_columns");
const QString EXPORT_FOLDER_KEY = QStringLiteral("list/export_folder");

QString heading_of(const FileTreeModel *model, int column) {
    return model->headerData(column, Qt::Horizontal).toString();
}

} // namespace

// Needs the tree with its model already set, and a status_bar frame that has a layout. The
// selection model belongs to the model set at this moment, so giving the tree another model later
// would leave the connections below on the old one.
void InvoiceRenamerGUI::_setup_accountant_view() {
    QHeaderView *header = file_tree->header();
    // Indexed by the distance from FIRST_FIELD_COLUMN, so an optional column added before
    // COLUMN_COUNT needs a width here too.
    static constexpr int WIDTHS[] = {220, 220, 180, 90, 90};
    for (int column = FileTreeModel::FIRST_FIELD_COLUMN; column < FileTreeModel::COLUMN_COUNT;
         ++column)
        header->resizeSection(column, WIDTHS[column - FileTreeModel::FIRST_FIELD_COLUMN]);

    // The heading's menu: one check box per optional column. The columns shown last time
    // come back; on first start all are hidden.
    header_menu = new QMenu(file_tree);
    const QStringList shown = open_settings()->value(SHOWN_FIELDS_KEY).toStringList();
    for (int column = FileTreeModel::FIRST_FIELD_COLUMN; column < FileTreeModel::COLUMN_COUNT;
         ++column) {
        const QString heading = heading_of(file_model, column);
        QAction *action = header_menu->addAction(heading);
        action->setCheckable(true);
        action->setData(column);
        connect(action, &QAction::toggled, this,
                [this, column](bool on) { _set_field_column_shown(column, on); });
        header->setSectionHidden(column, !shown.contains(heading));
        action->setChecked(shown.contains(heading));
    }
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    // The position arrives in the coordinates of the heading's viewport, so it is mapped from
    // there and not from the heading widget itself.
    connect(header, &QHeaderView::customContextMenuRequested, this, [this](const QPoint &at) {
        header_menu->popup(file_tree->header()->viewport()->mapToGlobal(at));
    });

    // The sum sits at the right end of the status line, beside the messages.
    auto *bar = root->findChild<QFrame *>(QStringLiteral("status_bar"));
    selection_sum_label = new QLabel(bar);
    selection_sum_label->setObjectName(QStringLiteral("selection_sum"));
    selection_sum_label->setFont(ui_font(9));
    selection_sum_label->setStyleSheet(
        QStringLiteral("color: %1; background: %2;")
            .arg(QLatin1String(Colors::TEXT_LIGHT), QLatin1String(Colors::PRIMARY)));
    selection_sum_label->setContentsMargins(10, 0, 10, 0);
    selection_sum_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    selection_sum_label->hide();
    bar->layout()->addWidget(selection_sum_label);

    // Recomputed once per turn of the event loop, however many changes came in it.
    const auto schedule = [this] {
        if (sum_update_pending_)
            return;
        sum_update_pending_ = true;
        // A zero timeout fires once the events already waiting are handled, so a burst of row
        // changes costs one sum. The flag is cleared before summing, so that a change arriving
        // from then on schedules a new update.
        QTimer::singleShot(0, this, [this] {
            sum_update_pending_ = false;
            _update_selection_sum();
        });
    };
    QAbstractItemModel *view_model = file_tree->model();
    connect(file_tree->selectionModel(), &QItemSelectionModel::selectionChanged, this, schedule);
    // A model reset clears the selection without emitting selectionChanged, so it has to be
    // listened to separately.
    connect(view_model, &QAbstractItemModel::modelReset, this, schedule);
    connect(view_model, &QAbstractItemModel::dataChanged, this, schedule);
    connect(view_model, &QAbstractItemModel::rowsInserted, this, schedule);
    connect(view_model, &QAbstractItemModel::rowsRemoved, this, schedule);
    connect(view_model, &QAbstractItemModel::layoutChanged, this, schedule);
}

// Runs when a menu entry is toggled. The column is switched first and the visible ones are then
// read back from the header, so the saved list includes this change; with all of them hidden an
// empty list is saved.
void InvoiceRenamerGUI::_set_field_column_shown(int column, bool shown) {
    QHeaderView *header = file_tree->header();
    header->setSectionHidden(column, !shown);
    QStringList headings;
    for (int c = FileTreeModel::FIRST_FIELD_COLUMN; c < FileTreeModel::COLUMN_COUNT; ++c)
        if (!header->isSectionHidden(c))
            headings << heading_of(file_model, c);
    open_settings()->setValue(SHOWN_FIELDS_KEY, headings);
}

// Sums the selected rows, or takes the model's total of the whole list when none is selected.
// Three selected rows with 1250 cents, 730 cents and no amount give 1980 cents, two counted and
// one missing; the text then names 3 files and ends with the note on 1 without an amount.
void InvoiceRenamerGUI::_update_selection_sum() {
    if (file_model->rowCount() == 0) {
        selection_sum_label->hide();
        return;
    }
    // Gives one index per selected row, in column 0, so CENTS_ROLE must be answered in that
    // column.
    const QModelIndexList rows = file_tree->selectionModel()->selectedRows();
    FileTreeModel::Total sum;
    if (rows.isEmpty()) {
        sum = file_model->total();
    } else {
        for (const QModelIndex &row : rows) {
            const QVariant cents = row.data(FileTreeModel::CENTS_ROLE);
            // An invalid value means the row has no amount. The room left is checked before
            // adding, so an amount that would push the sum past the 64-bit maximum is counted as
            // missing, and the loop goes on with the next row.
            if (cents.isValid() &&
                sum.cents <= std::numeric_limits<std::int64_t>::max() - cents.toLongLong()) {
                sum.cents += cents.toLongLong();
                ++sum.counted;
            } else {
                ++sum.missing;
            }
        }
    }
    QString text = rows.isEmpty() ? QStringLiteral("共 %1 个文件").arg(file_model->rowCount())
                                  : QStringLiteral("已选 %1 个文件").arg(rows.size());
    text += QStringLiteral("，价税合计 %1 元")
                .arg(QString::fromStdString(invoice_export::format_cents(sum.cents)));
    if (sum.missing > 0)
        text += QStringLiteral("（%1 个无金额）").arg(sum.missing);
    selection_sum_label->setText(text);
    selection_sum_label->show();
}

// Asks for a path, takes a snapshot of the list and writes it in the format the file name calls
// for. Cancelling the dialog changes nothing, and a failed write is reported in the status line
// and in a warning.
void InvoiceRenamerGUI::_on_export_list() {
    if (file_list.empty()) {
        dialogs_->show_warning(root, QStringLiteral("警告"),
                               QStringLiteral("请先添加要导出的文件！"));
        return;
    }
    _settle_names(); // the names shown, not those of a pass still running
    auto settings = open_settings();
    const QString folder = settings->value(EXPORT_FOLDER_KEY, QDir::homePath()).toString();
    QString path = dialogs_->save_file_name(
        root, QStringLiteral("导出清单"), QDir(folder).filePath(QStringLiteral("发票清单.xlsx")),
        QStringLiteral("Excel 工作簿 (*.xlsx);;CSV 文件 (*.csv)"));
    if (path.isEmpty())
        return;
    // The dialog confirmed replacing the file it was given; a name it did not see (one
    // without the extension, given one here) replaces nothing.
    bool replace = true;
    auto format = invoice_export::format_of(path.toStdString());
    // The extension is appended, not swapped: a name such as 清单 becomes 清单.xlsx and is written as
    // a workbook.
    if (!format) {
        path += QStringLiteral(".xlsx");
        format = invoice_export::ExportFormat::XLSX;
        replace = false;
    }
    std::vector<invoice_export::ListRow> rows;
    // Copies what the export needs while the list is locked, so that writing the file, which may
    // be slow, does not hold the lock.
    file_list.locked([&rows](const std::vector<FileListItem> &items) {
        rows.reserve(items.size());
        // An entry that is not parsed still gets its row, with path, name and status but an empty
        // record, so the row count matches the list.
        for (const FileListItem &item : items)
            rows.push_back({item.path, item.new_name, status_display_text(item.status),
                            item.parse_state == ParseState::PARSED
                                ? item.record
                                : invoice_parser::InvoiceData{}});
    });
    _set_status(QStringLiteral("正在导出清单..."));
    try {
        invoice_export::write_list_file(to_fs_path(path.toStdString()), *format, rows, replace);
    } catch (const std::exception &e) {
        _set_status(QStringLiteral("导出失败"));
        dialogs_->show_warning(root, QStringLiteral("导出失败"), QString::fromStdString(e.what()));
        return;
    }
    // Reached only after a successful write, so a folder where the export failed is not offered
    // the next time.
    settings->setValue(EXPORT_FOLDER_KEY, QFileInfo(path).absolutePath());
    _set_status(QStringLiteral("已导出 %1 个文件的清单: %2").arg(rows.size()).arg(path));
}

} // namespace invoice_renamer_gui
