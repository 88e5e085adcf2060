// Work in progress in the status line: the add operations, whose rows appear in batches while
// their files are read, and the rename run; a bar (current / total) and 取消 for both.
#include "add_task.h"
#include "colors.h"
#include "invoice_renamer_gui.h"
#include "styles.h"

#include <QAction>
#include <QFrame>
#include <QHBoxLayout>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>

namespace invoice_renamer_gui {

// Needs the status_bar frame to exist under root already, with a QHBoxLayout, since both are used
// unchecked. The closing _update_progress call hides the new bar and button while nothing is in
// hand.
void InvoiceRenamerGUI::_setup_progress() {
    auto *bar = root->findChild<QFrame *>(QStringLiteral("status_bar"));
    auto *layout = static_cast<QHBoxLayout *>(bar->layout());
    progress_bar = new QProgressBar(bar);
    progress_bar->setObjectName(QStringLiteral("progress_bar"));
    progress_bar->setFixedSize(220, 15);
    progress_bar->setFont(ui_font(8));
    progress_bar->setFormat(QStringLiteral("%v / %m"));
    progress_bar->setAlignment(Qt::AlignCenter);
    progress_bar->setStyleSheet(
        QStringLiteral("QProgressBar { color: %1; background: %2; border: 1px solid %3; }"
                       "QProgressBar::chunk { background: %3; }")
            .arg(QLatin1String(Colors::TEXT_DARK), QLatin1String(Colors::TEXT_LIGHT),
                 QLatin1String(Colors::BORDER)));
    cancel_btn = new QPushButton(QStringLiteral("取消"), bar);
    cancel_btn->setObjectName(QStringLiteral("cancel_btn"));
    cancel_btn->setFont(ui_font(9));
    cancel_btn->setFlat(true);
    cancel_btn->setCursor(Qt::PointingHandCursor);
    cancel_btn->setStyleSheet(flat_button_style(Colors::SECONDARY, Colors::HOVER, 10, 2));
    layout->addWidget(progress_bar);
    layout->addSpacing(5);
    layout->addWidget(cancel_btn);
    layout->addSpacing(10);
    connect(cancel_btn, &QPushButton::clicked, this, [this] { _on_cancel(); });
    _update_progress();
}

// Recomputes the whole display from adds_ and the run counters, so call it after any change to
// them. A run takes precedence: its counts are never mixed with those of the adds. Two adds at 3
// of 10 and 5 of 20 show as 8 / 30.
void InvoiceRenamerGUI::_update_progress() {
    // The run shows its own progress; otherwise the add operations in hand, counted together.
    std::size_t done = 0;
    std::size_t total = 0;
    if (run_total_ > 0) {
        done = static_cast<std::size_t>(run_done_);
        total = static_cast<std::size_t>(run_total_);
    } else {
        for (const auto &[id, op] : adds_) {
            done += op.done;
            total += op.total;
        }
    }
    const bool busy = run_total_ > 0 || !adds_.empty();
    // Must come before the early return below: when the last add ends, this call is what enables
    // the buttons again.
    _update_gates();
    progress_bar->setVisible(busy);
    cancel_btn->setVisible(busy);
    if (!busy)
        return;
    // The upper end is at least 1 because QProgressBar shows an endless busy animation for the
    // range 0 to 0. The range goes first, since setValue ignores a value outside the current one.
    progress_bar->setRange(0, static_cast<int>(std::max<std::size_t>(total, 1)));
    progress_bar->setValue(static_cast<int>(std::min(done, total)));
}

void InvoiceRenamerGUI::_update_gates() {
    // A run, an export or a clear over a list still being added would act on part of it.
    const bool adding = !adds_.empty();
    for (QWidget *control : {static_cast<QWidget *>(rename_btn), static_cast<QWidget *>(export_btn),
                             static_cast<QWidget *>(clear_btn)}) {
        // _setup_progress gets here too, so a button that is not built yet is passed over.
        if (!control)
            continue;
        // A run in progress blocks only the rename button; export and clear depend on the adds
        // alone.
        const bool running = control == rename_btn && rename_running_;
        control->setEnabled(!adding && !running);
        // The normal tip is kept in the control's usual_tip property, from which it returns when
        // the adds end. A control without that property gets an empty tip.
        control->setToolTip(adding ? QStringLiteral("正在添加文件…")
                                   : control->property("usual_tip").toString());
    }
    if (export_action)
        export_action->setEnabled(!adding);
}

// Only raises flags. The entries stay in adds_, and so keep the bar visible, until each add's
// _finish_add_files removes them.
void InvoiceRenamerGUI::cancel_work() {
    for (auto &[id, op] : adds_)
        *op.cancel = true;
    *run_cancel_ = true;
}

void InvoiceRenamerGUI::_on_cancel() {
    if (adds_.empty() && run_total_ == 0)
        return;
    cancel_work();
    _set_status(QStringLiteral("正在取消..."));
}

// Registers the add, then hands the reading to a worker, which touches adds_ and the list only
// through posted calls.
void InvoiceRenamerGUI::start_add_task(std::vector<std::string> paths, QString note) {
    const std::uint64_t op = next_add_++;
    // Shared by the adds_ entry and the worker, so the flag stays valid for the worker after the
    // entry is erased.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    // paths.size() has to be read here, before paths is moved into the worker below.
    adds_[op] = {cancel, 0, paths.size(), 0, std::move(note)};
    _update_progress();
    // The listed paths are captured now, on the calling side; files added later by another
    // operation are not among them, which is why _take_add_batch counts what append accepts.
    start_worker([this, op, cancel, interval = add_batch_interval, paths = std::move(paths),
                  listed = file_list.paths()]() mutable {
        add_files_in_batches(
            paths, std::move(listed), engine, *cancel,
            [this, op](std::vector<FileListItem> batch, std::size_t done, std::size_t total) {
                // The posted closure holds a pointer, so copying the closure does not copy the
                // items.
                auto shared = std::make_shared<std::vector<FileListItem>>(std::move(batch));
                post([this, op, shared, done, total] {
                    _take_add_batch(op, std::move(*shared), done, total);
                });
            },
            interval);
        if (stop_)
            return;
        // Posted for a cancelled add as well, or its entry would never leave adds_. It has to run
        // after the batches: one arriving later finds no entry and is dropped.
        post([this, op] { _finish_add_files(op); });
    });
}

void InvoiceRenamerGUI::_take_add_batch(std::uint64_t op, std::vector<FileListItem> entries,
                                        std::size_t done, std::size_t total) {
    auto it = adds_.find(op);
    // After 取消 the list keeps what was shown when it was clicked, and takes no more.
    if (it == adds_.end() || *it->second.cancel)
        return;
    // Another add operation may have listed some of these paths meanwhile: those are dropped.
    it->second.added += file_list.append(std::move(entries));
    // done and total are running figures for the whole operation and replace the old ones, while
    // added sums up over the batches.
    it->second.done = done;
    it->second.total = total;
    _update_progress();
    _refresh_file_tree();
    _update_file_count();
}

void InvoiceRenamerGUI::_finish_add_files(std::uint64_t op) {
    auto it = adds_.find(op);
    if (it == adds_.end())
        return;
    // Copied because erase destroys the entry, and the erase must precede _update_progress so that
    // this add no longer counts as work in hand.
    const AddOperation finished = it->second;
    adds_.erase(it);
    _update_progress();
    // Cancelling is tested first, so an add stopped after 12 files reports those 12 as cancelled,
    // not as a normal finish. The note is joined on after arg, so a % sign in it is not taken for
    // a placeholder.
    if (*finished.cancel)
        _set_status(QStringLiteral("已取消添加，已添加 %1 个文件").arg(finished.added) +
                    finished.note);
    else if (finished.added > 0)
        _set_status(QStringLiteral("已添加 %1 个文件").arg(finished.added) + _duplicates_note() +
                    finished.note);
    else
        _set_status(QStringLiteral("未添加新文件（可能已存在或格式不支持）") + finished.note);
}

} // namespace invoice_renamer_gui
