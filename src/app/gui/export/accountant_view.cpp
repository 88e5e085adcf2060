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

// Holds the headings of the optional columns that are visible, as a string list. Columns are
// matched by heading text and not by number, so a column inserted between others shifts nothing,
// while a reworded heading no longer matches what was stored under the old text.
const QString SHOWN_FIELDS_KEY = QStringLiteral("list/shown_field_columns");
const QString EXPORT_FOLDER_KEY = QStringLiteral("list/export_folder");

// Gives both the menu entry's text and the stored name of a column, so the two have to keep coming
// from the same place.
QString heading_of(const FileTreeModel *model, int column) {
    return model->headerData(column, Qt::Horizontal).toString();
}

} // namespace

// Call it once, after the view has been given its model: header, selection model and view model
// are taken as they are now. A QTreeView gets a new selection model with each model set on it, so
// a model set later would leave the connections made below on the old objects.
void InvoiceRenamerGUI::_setup_accountant_view() {
    QHeaderView *header = file_tree->header();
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
        // `column` is captured by value, so each check box keeps its own column number after the
        // loop has moved on.
        connect(action, &QAction::toggled, this,
                [this, column](bool on) { _set_field_column_shown(column, on); });
        header->setSectionHidden(column, !shown.contains(heading));
        action->setChecked(shown.contains(heading));
    }
    // Qt emits customContextMenuRequested only under this policy. For a scroll area such as the
    // header the position comes in viewport coordinates, hence the mapping from the viewport
    // before the menu pops up.
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(header, &QHeaderView::customContextMenuRequested, this, [this](const QPoint &at) {
        header_menu->popup(file_tree->header()->viewport()->mapToGlobal(at));
    });

    // The sum sits at the right end of the status line, beside the messages.
    auto *bar = root->findChild<QFrame *>(QStringLiteral("status_bar"));
    // Needs a QFrame named status_bar, with a layout, somewhere under `root` by now: the label
    // becomes its child and joins that layout at the end.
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
        // A recount is already queued and will see this change too, so ten signals in one turn
        // still cost one recount.
        if (sum_update_pending_)
            return;
        sum_update_pending_ = true;
        // A zero timer fires once control is back in the event loop. With `this` as its context
        // the call is dropped if the window is gone by then.
        QTimer::singleShot(0, this, [this] {
            // Cleared before the recount, so that a change arriving during it queues another one
            // instead of being lost.
            sum_update_pending_ = false;
            _update_selection_sum();
        });
    };
    // The rows are watched as well as the selection, because with nothing selected the label shows
    // the total of the whole list, which changes with them.
    QAbstractItemModel *view_model = file_tree->model();
    connect(file_tree->selectionModel(), &QItemSelectionModel::selectionChanged, this, schedule);
    connect(view_model, &QAbstractItemModel::modelReset, this, schedule);
    connect(view_model, &QAbstractItemModel::dataChanged, this, schedule);
    connect(view_model, &QAbstractItemModel::rowsInserted, this, schedule);
    connect(view_model, &QAbstractItemModel::rowsRemoved, this, schedule);
    connect(view_model, &QAbstractItemModel::layoutChanged, this, schedule);
}

// Changes the header first and then rebuilds the stored list from the header's state, so the
// setting is written whole, in column order, and not patched by one entry.
void InvoiceRenamerGUI::_set_field_column_shown(int column, bool shown) {
    QHeaderView *header = file_tree->header();
    header->setSectionHidden(column, !shown);
    QStringList headings;
    for (int c = FileTreeModel::FIRST_FIELD_COLUMN; c < FileTreeModel::COLUMN_COUNT; ++c)
        if (!header->isSectionHidden(c))
            headings << heading_of(file_model, c);
    open_settings()->setValue(SHOWN_FIELDS_KEY, headings);
}

// An empty list hides the label, no selection gives the model's own total, and a selection is
// added up row by row.
void InvoiceRenamerGUI::_update_selection_sum() {
    if (file_model->rowCount() == 0) {
        selection_sum_label->hide();
        return;
    }
    const QModelIndexList rows = file_tree->selectionModel()->selectedRows();
    FileTreeModel::Total sum;
    if (rows.isEmpty()) {
        sum = file_model->total();
    } else {
        for (const QModelIndex &row : rows) {
            // A row without an amount gives an invalid variant, which converts to 0. Its validity
            // is passed along so that it can be told from a real amount of zero.
            const QVariant cents = row.data(FileTreeModel::CENTS_ROLE);
            sum.add(cents.isValid(), cents.toLongLong());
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

// The order of steps matters: names are settled before the user picks a path, the tree is
// refreshed before its row order is read, and the rows are gathered before anything is written.
// Each early return leaves the stored folder as it was.
void InvoiceRenamerGUI::_on_export_list() {
    if (adding_files()) {
        _set_status(QStringLiteral("正在添加文件…，请在添加完成后再导出"));
        return;
    }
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
    // The extension picks the format. A typed name of "list" has none, so it becomes "list.xlsx",
    // and `replace` turns false because the user was never asked about a file of that name.
    auto format = invoice_export::format_of(path.toStdString());
    if (!format) {
        path += QStringLiteral(".xlsx");
        format = invoice_export::ExportFormat::XLSX;
        replace = false;
    }
    _refresh_file_tree(); // rows in the order of the entries as they are now
    // The rows as the list shows them: its order, statuses with their reasons, and the names
    // the run will give, counters included.
    const QAbstractItemModel *view = file_tree->model();
    std::vector<long long> order;
    order.reserve(static_cast<std::size_t>(view->rowCount()));
    for (int r = 0; r < view->rowCount(); ++r) {
        bool ok = false;
        // Column 0 carries the entry's position in `file_list` as text. Text that is not a number
        // is kept as -1, which the loop below skips.
        const long long index = view->index(r, 0).data(Qt::UserRole).toString().toLongLong(&ok);
        order.push_back(ok ? index : -1);
    }
    const bool chosen = file_model->rules_chosen();
    std::vector<invoice_export::ListRow> rows;
    // The indexes were read from the view before this callback got the items, so each is checked
    // against the present size. A skipped one makes `rows` shorter than the view, and the closing
    // message counts `rows`.
    file_list.locked([&](const std::vector<FileListItem> &items) {
        rows.reserve(items.size());
        for (const long long index : order) {
            if (index < 0 || index >= static_cast<long long>(items.size()))
                continue;
            const FileListItem &item = items[static_cast<std::size_t>(index)];
            const StatusDisplay status = status_display(item);
            // Only a parsed entry hands over its record; any other gets an empty one, so its field
            // cells have nothing to show but its path and status remain.
            invoice_export::ListRow row{item.path, item.new_name, status.text,
                                        item.parse_state == ParseState::PARSED
                                            ? item.record
                                            : invoice_parser::InvoiceData{},
                                        status.tooltip};
            // With no rule chosen, a name that counts as already right says nothing, so the row
            // tells the user to choose rules instead. The test compares the displayed text, so it
            // has to change together with the wording in `status_display`.
            if (!chosen && status.text == "已是目标名称") {
                row.new_name.clear();
                row.status = "未选择规则";
                row.reason = FileTreeModel::choose_rules_text().toStdString();
            }
            rows.push_back(std::move(row));
        }
    });
    _set_status(QStringLiteral("正在导出清单..."));
    invoice_export::ExportReport report;
    try {
        // A failure comes as an exception, whose message is shown to the user. The folder is
        // remembered further down, so only an export that succeeded changes where the next dialog
        // opens.
        report =
            invoice_export::write_list_file(to_fs_path(path.toStdString()), *format, rows, replace);
    } catch (const std::exception &e) {
        _set_status(QStringLiteral("导出失败"));
        dialogs_->show_warning(root, QStringLiteral("导出失败"), QString::fromStdString(e.what()));
        return;
    }
    settings->setValue(EXPORT_FOLDER_KEY, QFileInfo(path).absolutePath());
    // The count is filled in first and the path last, so a percent sign followed by a digit in the
    // path is not taken for a placeholder.
    QString done = QStringLiteral("已导出 %1 个文件的清单: %2").arg(rows.size()).arg(path);
    if (report.cut_cells > 0) {
        const QString cut = QStringLiteral("%1 个单元格超过表格单元格的上限（32767 个字符），"
                                           "已截断；完整内容可导出为 CSV 文件")
                                .arg(report.cut_cells);
        done += QStringLiteral("（%1）").arg(cut);
        dialogs_->show_warning(root, QStringLiteral("导出清单"), cut);
    }
    _set_status(done);
}

} // namespace invoice_renamer_gui
