// The list exported as the view shows it: its order, statuses with their reasons, the names
// the run will give.
#include "export_part.h"

#include "colors.h"
#include "dialog_provider.h"
#include "file_tree_model.h"
#include "list_export.h"
#include "naming.h"
#include "session.h"
#include "settings_store.h"
#include "shown_paths.h"
#include "styles.h"

#include <QDir>
#include <QFileInfo>
#include <QMainWindow>
#include <QPushButton>
#include <QStandardPaths>

namespace invoice_renamer_gui {

namespace {

const QString EXPORT_FOLDER_KEY = QStringLiteral("list/export_folder");

} // namespace

ExportPart::ExportPart(QMainWindow *root, Session &session, Naming &naming, DialogProvider &dialogs)
    : root_(root), session_(session), naming_(naming), dialogs_(dialogs) {
    export_btn_ = new QPushButton(QStringLiteral("导出清单"));
    export_btn_->setFont(ui_font(10));
    export_btn_->setFlat(true);
    export_btn_->setCursor(Qt::PointingHandCursor);
    export_btn_->setStyleSheet(flat_button_style(Colors::SECONDARY, Colors::HOVER, 15, 5));
    export_btn_->setProperty("usual_tip",
                             QStringLiteral("将列表导出为 Excel 或 CSV 文件 (Ctrl+E)"));
    export_btn_->setToolTip(export_btn_->property("usual_tip").toString());
    connect(export_btn_, &QPushButton::clicked, this, [this] { _on_export_list(); });
    connect(&session_, &Session::work_changed, this, &ExportPart::_update_gates);
    _update_gates();
}

void ExportPart::_update_gates() {
    // An export while files are being added would write part of the list.
    gate_while_adding(export_btn_, session_.adding_files());
}

void ExportPart::_on_export_list() {
    if (session_.adding_files()) {
        session_.set_status(QStringLiteral("正在添加文件…，请在添加完成后再导出"));
        return;
    }
    if (session_.file_list.empty()) {
        dialogs_.show_warning(root_, QStringLiteral("警告"),
                              QStringLiteral("请先添加要导出的文件！"));
        return;
    }
    naming_._settle_names(); // the names shown, not those of a pass still running
    auto settings = open_settings();
    // Where the invoices are; else where the last list went; else 文档, never the profile root.
    QStringList listed;
    for (const FileListItem &item : session_.file_list.snapshot())
        listed << QString::fromStdString(item.path);
    QString fallback = settings->value(EXPORT_FOLDER_KEY).toString();
    if (fallback.isEmpty() || !QFileInfo(fallback).isDir() || QDir(fallback) == QDir::home())
        fallback = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString folder = export_folder(listed, fallback);
    QString path = dialogs_.save_file_name(
        root_, QStringLiteral("导出清单"),
        shown_path(
            QDir(QDir::fromNativeSeparators(folder)).filePath(QStringLiteral("发票清单.xlsx"))),
        QStringLiteral("Excel 工作簿 (*.xlsx);;CSV 文件 (*.csv)"));
    if (path.isEmpty())
        return;
    // The dialog confirmed replacing the file it was given; a name it did not see (one
    // without the extension, given one here) replaces nothing.
    bool replace = true;
    auto format = invoice_export::format_of(path.toStdString());
    if (!format) {
        path += QStringLiteral(".xlsx");
        format = invoice_export::ExportFormat::XLSX;
        replace = false;
    }
    session_._refresh_file_tree(); // rows in the order of the entries as they are now
    // The rows as the list shows them: its order, statuses with their reasons, and the names
    // the run will give, counters included.
    const std::vector<long long> order =
        session_.shown_order ? session_.shown_order() : std::vector<long long>();
    const bool chosen = session_.file_model->rules_chosen();
    std::vector<invoice_export::ListRow> rows;
    session_.file_list.locked([&](const std::vector<FileListItem> &items) {
        rows.reserve(items.size());
        for (const long long index : order) {
            if (index < 0 || index >= static_cast<long long>(items.size()))
                continue;
            const FileListItem &item = items[static_cast<std::size_t>(index)];
            const StatusDisplay status = status_display(item);
            invoice_export::ListRow row{item.path, item.new_name, status.text,
                                        item.parse_state == ParseState::PARSED
                                            ? item.record
                                            : invoice_parser::InvoiceData{},
                                        status.tooltip};
            if (!chosen && status.text == "已是目标名称") {
                row.new_name.clear();
                row.status = "未选择规则";
                row.reason = FileTreeModel::choose_rules_text().toStdString();
            }
            rows.push_back(std::move(row));
        }
    });
    session_.set_status(QStringLiteral("正在导出清单..."));
    invoice_export::ExportReport report;
    try {
        report =
            invoice_export::write_list_file(to_fs_path(path.toStdString()), *format, rows, replace);
    } catch (const std::exception &e) {
        session_.set_status(QStringLiteral("导出失败"));
        dialogs_.show_warning(root_, QStringLiteral("导出失败"), QString::fromStdString(e.what()));
        return;
    }
    settings->setValue(EXPORT_FOLDER_KEY, QFileInfo(path).absolutePath());
    QString done =
        QStringLiteral("已导出 %1 个文件的清单: %2").arg(rows.size()).arg(shown_path(path));
    if (report.cut_cells > 0) {
        const QString cut = QStringLiteral("%1 个单元格超过表格单元格的上限（32767 个字符），"
                                           "已截断；完整内容可导出为 CSV 文件")
                                .arg(report.cut_cells);
        done += QStringLiteral("（%1）").arg(cut);
        dialogs_.show_warning(root_, QStringLiteral("导出清单"), cut);
    }
    session_.set_status(done);
    // The list is there to be read: open it, or the folder it went to.
    const int open = dialogs_.ask_choice(
        root_, QStringLiteral("导出清单"), QStringLiteral("清单已导出到：%1").arg(path),
        {QStringLiteral("打开文件"), QStringLiteral("打开所在文件夹"), QStringLiteral("关闭")});
    if (open == 0)
        dialogs_.open_file(path);
    else if (open == 1)
        dialogs_.open_folder(QFileInfo(path).absolutePath());
}

} // namespace invoice_renamer_gui
