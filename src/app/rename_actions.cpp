// The rename run: confirmation, the worker, and the report at its end.
#include "file_tree_model.h"
#include "invoice_renamer_gui.h"
#include "text_util.h"

#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>

namespace invoice_renamer_gui {

// The order counts: names are settled before the list is looked at, an empty list ends here with a
// warning, and the run starts only when the user answers yes.
void InvoiceRenamerGUI::_on_start_rename() {
    _settle_names(); // the run takes the names of the settings shown
    if (file_list.empty()) {
        dialogs_->show_warning(root, QStringLiteral("警告"),
                               QStringLiteral("请先添加要重命名的文件！"));
        return;
    }
    // Kept in the engine because _execute_rename reads the folder back from there. The text is
    // stripped so that a box holding only spaces gives an empty folder, which run_rename takes as
    // renaming in place.
    engine.set_save_directory(invoice_parser::strip(dir_entry->text().toStdString()));
    const QString question =
        QStringLiteral("确定要对 %1 个文件进行重命名吗？").arg(file_list.size());
    if (dialogs_->ask_yes_no(root, QStringLiteral("确认"), question))
        _execute_rename();
}

void InvoiceRenamerGUI::_execute_rename() {
    // One run at a time: the flag stays set until _on_rename_complete clears it, so a second start
    // in between does nothing.
    if (rename_running_)
        return;
    rename_running_ = true;
    rename_btn->setEnabled(false);
    rename_btn->setText(QStringLiteral("处理中..."));
    // A new flag for each run, shared with the closures below: it lives as long as they do, even
    // after run_cancel_ points to a later run's flag.
    run_cancel_ = std::make_shared<std::atomic<bool>>(false);
    run_done_ = 0;
    run_total_ = static_cast<int>(file_list.size());
    _update_progress();
    // The run takes the entries listed now, and the save folder of this moment.
    start_worker([this, ids = file_list.ids(), save_directory = engine.save_directory(),
                  cancel = run_cancel_] {
        // Runs on the worker. The status line and the progress counters change only inside posted
        // closures, and the text is built beforehand, so a closure owns its copy and does not
        // refer to name.
        const RunCounts counts = run_rename(file_list, ids, save_directory, engine, *cancel,
                                            [this](const std::string &name, int i, int n) {
                                                post([this, i,
                                                      text = QStringLiteral("正在处理: %1 (%2/%3)")
                                                                 .arg(QString::fromStdString(name))
                                                                 .arg(i)
                                                                 .arg(n)] {
                                                    _set_status(text);
                                                    run_done_ = i;
                                                    _update_progress();
                                                });
                                            });
        // With stop_ set the counts are dropped: no report is shown and rename_running_ stays
        // true.
        if (stop_)
            return;
        post([this, counts, cancel] {
            run_total_ = 0;
            _update_progress();
            _on_rename_complete(counts.success_count, counts.error_count);
            // Has to follow _on_rename_complete, whose own status text it replaces. The counts
            // cover just the entries that were handled.
            if (*cancel)
                _set_status(QStringLiteral("已取消重命名（成功: %1, 失败: %2）")
                                .arg(counts.success_count)
                                .arg(counts.error_count));
        });
    });
}

void InvoiceRenamerGUI::_on_rename_complete(int success_count, int error_count) {
    rename_running_ = false;
    rename_btn->setEnabled(true);
    rename_btn->setText(QStringLiteral("开始重命名"));
    _refresh_file_tree();
    // Invoices in folders that could not be read were never listed: the run was not complete.
    const QString unread = unlistable_folders.empty()
                               ? QString()
                               : QStringLiteral("%1 个文件夹无法读取，其中的文件未处理")
                                     .arg(unlistable_folders.size());
    // Unread folders alone are enough for this branch: with 5 successes, 0 failures and 1 unread
    // folder the user sees both counts and the folder line, not the message that everything
    // succeeded.
    if (error_count > 0 || !unread.isEmpty()) {
        _set_status(QStringLiteral("完成！成功: %1, 失败: %2").arg(success_count).arg(error_count) +
                    (unread.isEmpty() ? QString() : QStringLiteral("，") + unread));
        dialogs_->show_info(root, QStringLiteral("完成"),
                            QStringLiteral("重命名完成！\n成功: %1 个\n失败: %2 个")
                                    .arg(success_count)
                                    .arg(error_count) +
                                (unread.isEmpty() ? QString() : QStringLiteral("\n") + unread));
    } else {
        _set_status(QStringLiteral("完成！已成功重命名 %1 个文件").arg(success_count));
        dialogs_->show_info(root, QStringLiteral("完成"),
                            QStringLiteral("全部 %1 个文件重命名成功！").arg(success_count));
    }
}

} // namespace invoice_renamer_gui
