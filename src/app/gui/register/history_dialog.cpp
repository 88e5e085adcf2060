// 归档记录: the register's filings, searched, summed per month, opened and exported.
#include "history_dialog.h"

#include "dialog_provider.h"
#include "file_ops.h"
#include "history_rows.h"
#include "list_export.h"
#include "money.h"
#include "styles.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <map>
#include <set>

namespace invoice_renamer_gui {

namespace {

// Register texts are UTF-8, which is what fromStdString expects.
QString q(const std::string &text) {
    return QString::fromStdString(text);
}

// Makes the edit without a parent; the dialog's layout adopts it later and so owns it.
QLineEdit *field(const QString &placeholder, int width) {
    auto *edit = new QLineEdit;
    edit->setPlaceholderText(placeholder);
    edit->setClearButtonEnabled(true);
    edit->setFixedWidth(width);
    return edit;
}

// The row's index into the filings found.
constexpr int INDEX_ROLE = Qt::UserRole + 1;
// Rows shown at most (the newest); the sums and an export with none chosen take every filing
// found. A list widget of 100,000 rows would hold the window for seconds.
constexpr std::size_t SHOWN_ROWS = 5000;

} // namespace

// Builds the widgets and connects them but runs no search, so both tables stay empty until _search
// is called. The register may be null, which _search reports in the summary line.
HistoryDialog::HistoryDialog(QWidget *parent, std::shared_ptr<invoice_register::FilingRegister> reg,
                             DialogProvider &dialogs)
    : QDialog(parent), reg_(std::move(reg)), dialogs_(dialogs) {
    setWindowTitle(QStringLiteral("归档记录"));
    setObjectName(QStringLiteral("history_dialog"));
    resize(1000, 620);

    seller_ = field(QStringLiteral("销售方"), 180);
    number_ = field(QStringLiteral("发票号码"), 150);
    from_ = field(QStringLiteral("起 YYYY-MM-DD"), 120);
    to_ = field(QStringLiteral("止 YYYY-MM-DD"), 120);
    min_total_ = field(QStringLiteral("最低金额"), 90);
    max_total_ = field(QStringLiteral("最高金额"), 90);
    auto *search = new QPushButton(QStringLiteral("搜索"));
    auto *search_row = new QHBoxLayout;
    search_row->addWidget(seller_);
    search_row->addWidget(number_);
    search_row->addWidget(new QLabel(QStringLiteral("归档日期")));
    search_row->addWidget(from_);
    search_row->addWidget(to_);
    search_row->addWidget(new QLabel(QStringLiteral("价税合计")));
    search_row->addWidget(min_total_);
    search_row->addWidget(max_total_);
    search_row->addWidget(search);
    search_row->addStretch(1);
    // Return in one of the six fields does the same as the search button.
    for (QLineEdit *edit : {seller_, number_, from_, to_, min_total_, max_total_})
        connect(edit, &QLineEdit::returnPressed, this, &HistoryDialog::_search);
    connect(search, &QPushButton::clicked, this, &HistoryDialog::_search);

    rows_ = new QTreeWidget;
    rows_->setObjectName(QStringLiteral("history_rows"));
    rows_->setHeaderLabels({QStringLiteral("归档时间"), QStringLiteral("方式"),
                            QStringLiteral("发票号码"), QStringLiteral("开票日期"),
                            QStringLiteral("销售方"), QStringLiteral("价税合计"),
                            QStringLiteral("归档位置")});
    rows_->setRootIsDecorated(false);
    rows_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    rows_->setUniformRowHeights(true);
    rows_->setAlternatingRowColors(true);
    // Six widths for seven columns: the last, the filing's path, takes the remaining space, as a
    // tree's header stretches its last section by default.
    const int widths[] = {130, 60, 170, 90, 220, 90};
    for (int i = 0; i < 6; ++i)
        rows_->setColumnWidth(i, widths[i]);
    // A double-click also makes its row the current one, which is the row _open_file reads.
    connect(rows_, &QTreeWidget::itemDoubleClicked, this, [this] { _open_file(); });

    months_ = new QTreeWidget;
    months_->setObjectName(QStringLiteral("history_months"));
    months_->setHeaderLabels(
        {QStringLiteral("月份"), QStringLiteral("发票张数"), QStringLiteral("价税合计")});
    months_->setRootIsDecorated(false);
    months_->setColumnWidth(0, 75);
    months_->setColumnWidth(1, 70);
    months_->header()->setStretchLastSection(true);

    auto *split = new QSplitter(Qt::Horizontal);
    split->addWidget(rows_);
    split->addWidget(months_);
    // The factors share out space when the dialog is resized; setSizes below gives the starting
    // widths.
    split->setStretchFactor(0, 4);
    split->setStretchFactor(1, 1);
    split->setSizes({760, 270});

    summary_ = new QLabel;
    auto *open_file = new QPushButton(QStringLiteral("打开文件"));
    auto *open_folder = new QPushButton(QStringLiteral("打开所在文件夹"));
    auto *export_btn = new QPushButton(QStringLiteral("导出..."));
    export_btn->setToolTip(QStringLiteral("将所选记录（未选时为全部）导出为 Excel 或 CSV 文件"));
    auto *close = new QPushButton(QStringLiteral("关闭"));
    connect(open_file, &QPushButton::clicked, this, &HistoryDialog::_open_file);
    connect(open_folder, &QPushButton::clicked, this, &HistoryDialog::_open_folder);
    connect(export_btn, &QPushButton::clicked, this, &HistoryDialog::_export);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    auto *buttons = new QHBoxLayout;
    // The stretch gives the summary the spare width and keeps the buttons at the right edge.
    buttons->addWidget(summary_, 1);
    buttons->addWidget(open_file);
    buttons->addWidget(open_folder);
    buttons->addWidget(export_btn);
    buttons->addWidget(close);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(search_row);
    layout->addWidget(split, 1);
    layout->addLayout(buttons);
}

// Takes effect with the next search; the rows on show and found_ stay as they are.
void HistoryDialog::set_register(std::shared_ptr<invoice_register::FilingRegister> reg) {
    reg_ = std::move(reg);
}

// Rows carry indices into found_, so the tables and found_ are emptied and refilled together. They
// are cleared before the input is checked: after a wrong date, a wrong amount or a failed query,
// the tables are empty and the summary gives the reason.
void HistoryDialog::_search() {
    rows_->clear();
    months_->clear();
    found_.clear();
    if (!reg_) {
        summary_->setText(QStringLiteral("归档记录不可用"));
        return;
    }
    invoice_register::HistoryQuery query;
    query.seller = seller_->text().trimmed().toStdString();
    query.number = number_->text().trimmed().toStdString();
    // An empty field leaves the bound unset and counts as valid; only text that is no date returns
    // false, after writing the message.
    const auto day = [this](QLineEdit *edit, int after, std::optional<std::int64_t> &out) {
        const std::string text = edit->text().trimmed().toStdString();
        if (text.empty())
            return true;
        out = invoice_register::local_day_start(text, after);
        if (!out) {
            summary_->setText(QStringLiteral("日期应为 YYYY-MM-DD：%1").arg(q(text)));
            return false;
        }
        return true;
    };
    // The end date is asked for with an offset of one day, so that the last day counts in full:
    // 2024-03-31 becomes the start of 2024-04-01. The first wrong date stops the search, so its
    // message is not overwritten by the second.
    if (!day(from_, 0, query.from) || !day(to_, 1, query.to))
        return;
    // cents_of serves only as a check here; the query receives the trimmed text as typed, and an
    // empty field is passed on as empty.
    for (auto [edit, target] :
         {std::pair{min_total_, &query.min_total}, std::pair{max_total_, &query.max_total}}) {
        const std::string text = edit->text().trimmed().toStdString();
        if (!text.empty() && !invoice_export::cents_of(text)) {
            summary_->setText(QStringLiteral("金额应为数字：%1").arg(q(text)));
            return;
        }
        *target = text;
    }
    // If the query throws, the assignment does not happen and found_ stays empty, in step with the
    // cleared tables.
    try {
        found_ = reg_->history(query);
    } catch (const std::exception &e) {
        summary_->setText(QStringLiteral("归档记录不可用：") + q(e.what()));
        return;
    }
    QList<QTreeWidgetItem *> items;
    items.reserve(static_cast<int>(found_.size()));
    // Per month of filing, each invoice once, and its total once.
    struct Month {
        std::set<std::int64_t> invoices;
        invoice_export::AmountSum sum;
    };
    // An invoice can be filed several times. One of 100.00 filed twice in March and once in April
    // makes three filings, counts once with 100.00 in each month, and once with 100.00 in the
    // total. The months' sums can therefore add up to more than the total.
    std::map<std::string, Month> months;
    std::set<std::int64_t> invoices;
    invoice_export::AmountSum total;
    for (std::size_t i = 0; i < found_.size(); ++i) {
        const invoice_register::FiledInvoice &r = found_[i];
        // Each result stands for one filing, its first; front() requires that history() returns no
        // invoice without filings.
        const invoice_register::Filing &f = r.filings.front();
        // The key is year and month in local time, such as "2024-03", whose text order is also the
        // order of time.
        Month &m = months[invoice_register::local_time_text(f.filed_at, "%Y-%m")];
        // insert().second is true only for an id not met before in this month, which is what keeps
        // a repeated filing out of the sum.
        if (m.invoices.insert(r.id).second)
            m.sum.add(r.values.total_amount);
        if (invoices.insert(r.id).second)
            total.add(r.values.total_amount);
        // Stands after the sums on purpose: result 5001 and those after it still count, they only
        // get no row.
        if (i >= SHOWN_ROWS)
            continue;
        // Every operation other than "copy" is shown as a rename.
        auto *item =
            new QTreeWidgetItem({q(invoice_register::local_time_text(f.filed_at, "%Y-%m-%d %H:%M")),
                                 f.op == "copy" ? QStringLiteral("复制") : QStringLiteral("重命名"),
                                 q(r.values.invoice_number), q(r.values.invoice_date),
                                 q(r.values.seller_name), q(r.values.total_amount), q(f.path)});
        // The row keeps its position in found_, which is how opening and exporting get back to the
        // full record. The cast picks a type QVariant has a constructor for on all platforms.
        item->setData(0, INDEX_ROLE, static_cast<qulonglong>(i));
        // The path is often wider than its column, so the tooltip shows it whole.
        item->setToolTip(6, q(f.path));
        item->setTextAlignment(5, Qt::AlignRight | Qt::AlignVCenter);
        items.push_back(item);
    }
    // Adding the finished items in one call spares the view an update per row.
    rows_->addTopLevelItems(items);
    // Walked backwards, so the newest month comes first.
    for (auto it = months.rbegin(); it != months.rend(); ++it) {
        auto *item = new QTreeWidgetItem({q(it->first), QString::number(it->second.invoices.size()),
                                          q(invoice_export::format_cents(it->second.sum.total))});
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        months_->addTopLevelItem(item);
    }
    // The counts cover everything found: with 6000 filings the text says 6000 and adds that the
    // latest 5000 are shown.
    summary_->setText(QStringLiteral("归档 %1 次，发票 %2 张，价税合计 %3")
                          .arg(found_.size())
                          .arg(invoices.size())
                          .arg(q(invoice_export::format_cents(total.total))) +
                      (found_.size() > SHOWN_ROWS
                           ? QStringLiteral("（显示最近 %1 次）").arg(SHOWN_ROWS)
                           : QString()));
}

// With no row selected this returns everything found, including filings beyond the rows shown;
// otherwise only the selected rows.
std::vector<invoice_register::FiledInvoice> HistoryDialog::chosen() const {
    std::vector<invoice_register::FiledInvoice> out;
    const QList<QTreeWidgetItem *> selected = rows_->selectedItems();
    if (selected.isEmpty())
        return found_;
    // Goes through the rows from top to bottom because selectedItems() promises no order, so the
    // export follows the order on screen.
    for (int row = 0; row < rows_->topLevelItemCount(); ++row) {
        QTreeWidgetItem *item = rows_->topLevelItem(row);
        if (!item->isSelected())
            continue;
        const auto i = item->data(0, INDEX_ROLE).toULongLong();
        if (i < found_.size())
            out.push_back(found_[i]);
    }
    return out;
}

// Works on the current row, not on the selection, so with several rows selected one file is
// opened. Before a search, or after one without results, there is no current item and nothing
// happens.
void HistoryDialog::_open_file() {
    QTreeWidgetItem *item = rows_->currentItem();
    if (!item)
        return;
    const auto i = item->data(0, INDEX_ROLE).toULongLong();
    if (i >= found_.size())
        return;
    const QString path = q(found_[i].filings.front().path);
    // The register keeps the path as it was when filed; the file may have been moved or deleted
    // since, so this is checked at the click.
    if (!QFileInfo::exists(path)) {
        dialogs_.show_warning(this, QStringLiteral("错误"),
                              QStringLiteral("找不到文件: %1").arg(path));
        return;
    }
    dialogs_.open_file(path);
}

void HistoryDialog::_open_folder() {
    QTreeWidgetItem *item = rows_->currentItem();
    if (!item)
        return;
    const auto i = item->data(0, INDEX_ROLE).toULongLong();
    if (i >= found_.size())
        return;
    // Derived from the recorded path, so the folder can be opened even if the file has left it.
    const QString folder = q(rename_engine::folder_part(found_[i].filings.front().path));
    if (!QFileInfo(folder).isDir()) {
        dialogs_.show_warning(this, QStringLiteral("错误"),
                              QStringLiteral("找不到文件夹: %1").arg(folder));
        return;
    }
    // cleanPath removes doubled and trailing slashes: "/a/b/" becomes "/a/b".
    dialogs_.open_folder(QDir::cleanPath(folder));
}

// The rows are copied before the picker opens, so what is written is what was chosen when the
// button was pressed. With nothing to export the picker does not appear.
void HistoryDialog::_export() {
    const std::vector<invoice_register::FiledInvoice> rows = chosen();
    if (rows.empty()) {
        summary_->setText(QStringLiteral("没有可导出的记录"));
        return;
    }
    const QString path = dialogs_.save_file_name(
        this, QStringLiteral("导出归档记录"), QStringLiteral("归档记录.xlsx"),
        QStringLiteral("Excel 工作簿 (*.xlsx);;CSV 文件 (*.csv)"));
    // An empty path means the picker was cancelled; the summary stays as it was.
    if (path.isEmpty())
        return;
    // The format follows from the chosen path, not from the picker's filter, as a name can be
    // typed freely. An unsupported one is refused before anything is written.
    const auto format = invoice_export::format_of(path.toStdString());
    if (!format) {
        dialogs_.show_warning(this, QStringLiteral("导出失败"),
                              QStringLiteral("请选择 .xlsx 或 .csv 文件"));
        return;
    }
    // A failure while making the rows or writing the file arrives as an exception and is shown in
    // a warning; the success text below is then not reached.
    try {
        // Replacing the chosen file was confirmed by the picker.
        invoice_export::write_list_file(rename_engine::to_fs_path(path.toStdString()), *format,
                                        invoice_register::history_list_rows(rows), true);
    } catch (const std::exception &e) {
        dialogs_.show_warning(this, QStringLiteral("导出失败"), q(e.what()));
        return;
    }
    // The path is filled in last, so a "%1" inside a file name is not taken for a placeholder.
    summary_->setText(QStringLiteral("已导出 %1 条归档记录: %2").arg(rows.size()).arg(path));
}

} // namespace invoice_renamer_gui
