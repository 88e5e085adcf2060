// The rename run: confirmation, the worker, the report at its end, and undo of the last run.
#include "run_part.h"

#include "colors.h"
#include "dialog_provider.h"
#include "file_ops.h"
#include "filed_marks.h"
#include "image/ocr_page.h"
#include "naming.h"
#include "preview.h"
#include "session.h"
#include "shown_paths.h"
#include "styles.h"
#include "text_util.h"
#include "work_queue.h"

#include <QAction>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QShortcut>
#include <algorithm>
#include <filesystem>
#include <unordered_set>

namespace invoice_renamer_gui {

namespace {

constexpr int LISTED_FAILURES = 20;

QString q(const std::string &text) {
    return QString::fromStdString(text);
}

// "成功 a 个，未识别 b 个，失败 c 个", and the files already at their names when there are any.
QString summary(const RunCounts &c) {
    QString text = QStringLiteral("成功 %1 个，未识别 %2 个，失败 %3 个")
                       .arg(c.success_count)
                       .arg(c.unrecognised_count)
                       .arg(c.error_count);
    if (c.unchanged_count > 0)
        text += QStringLiteral("，已是目标名称 %1 个").arg(c.unchanged_count);
    return text;
}

// The first failures by name with their reasons; the rest counted.
QString failure_list(const std::vector<RunFailure> &failures) {
    if (failures.empty())
        return {};
    QString text = QStringLiteral("\n\n失败的文件：");
    const std::size_t shown = std::min<std::size_t>(failures.size(), LISTED_FAILURES);
    for (std::size_t i = 0; i < shown; ++i)
        text += QStringLiteral("\n%1：%2").arg(q(failures[i].name), q(failures[i].reason));
    if (failures.size() > shown)
        text += QStringLiteral("\n……另有 %1 个失败").arg(failures.size() - shown);
    return text;
}

// The undo question: the counts, then the files it will change by name (the first ones), so
// that the user knows what is taken back before saying yes.
QString undo_question(const rename_engine::UndoReport &preview) {
    int restore = 0, remove = 0, left = 0;
    QStringList changed;
    for (const rename_engine::UndoItem &item : preview.items) {
        const QString now = q(invoice_parser::last_component(item.new_path));
        switch (item.result) {
        case rename_engine::UndoResult::RESTORED:
            ++restore;
            changed << QStringLiteral("%1 → %2").arg(
                now, q(invoice_parser::last_component(item.old_path)));
            break;
        case rename_engine::UndoResult::REMOVED:
            ++remove;
            changed << now;
            break;
        case rename_engine::UndoResult::LEFT_ALONE:
            ++left;
            break;
        case rename_engine::UndoResult::NOTHING_TO_DO:
            break;
        }
    }
    QString question =
        preview.mode == "copy"
            ? QStringLiteral("确定要撤销上次复制吗？将删除 %1 个副本。").arg(remove)
            : QStringLiteral("确定要撤销上次重命名吗？将恢复 %1 个文件的原名。").arg(restore);
    if (left > 0)
        question += QStringLiteral("\n%1 个文件已有改动，将保持原样。").arg(left);
    if (!changed.isEmpty()) {
        question += QStringLiteral("\n");
        const int shown = std::min<int>(static_cast<int>(changed.size()), LISTED_FAILURES);
        for (int i = 0; i < shown; ++i)
            question += QStringLiteral("\n") + changed[i];
        if (changed.size() > shown)
            question += QStringLiteral("\n……另有 %1 个").arg(changed.size() - shown);
    }
    return question;
}

} // namespace

RunPart::RunPart(QMainWindow *root, Session &session, Naming &naming, WorkQueue &work,
                 DialogProvider &dialogs)
    : root_(root), session_(session), naming_(naming), work_(work), dialogs_(dialogs) {
    rename_btn_ = new QPushButton(QStringLiteral("开始重命名"));
    rename_btn_->setFont(ui_font(11, true));
    rename_btn_->setFlat(true);
    rename_btn_->setCursor(Qt::PointingHandCursor);
    rename_btn_->setProperty("usual_tip",
                             QStringLiteral("按列表中的新文件名重命名或复制 (Ctrl+R)"));
    rename_btn_->setToolTip(rename_btn_->property("usual_tip").toString());
    rename_btn_->setStyleSheet(flat_button_style(Colors::PRIMARY, Colors::HOVER, 20 + 10, 6 + 3));
    connect(rename_btn_, &QPushButton::clicked, this, [this] { _on_start_rename(); });
    auto *shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_R), root_);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, [this] {
        if (rename_btn_->isEnabled())
            _on_start_rename();
    });
    connect(&session_, &Session::work_changed, this, &RunPart::_update_gates);
    connect(&session_, &Session::cancel_requested, this, [this] { *run_cancel_ = true; });
    _update_gates();
}

void RunPart::_update_gates() {
    // A run over a list still being added would act on part of it.
    gate_while_adding(rename_btn_, session_.adding_files(), session_.rename_running());
}

void RunPart::_on_start_rename() {
    naming_._settle_names(); // the run takes the names of the settings shown
    if (session_.file_list.empty()) {
        dialogs_.show_warning(root_, QStringLiteral("警告"),
                              QStringLiteral("请先添加要重命名的文件！"));
        return;
    }
    if (session_.rename_running())
        return;
    if (session_.adding_files()) { // the shortcut's way in; the button is disabled meanwhile
        session_.set_status(QStringLiteral("正在添加文件…，请在添加完成后再开始重命名"));
        return;
    }
    const std::string save_directory =
        rename_engine::normal_save_directory(session_.save_directory);
    session_.engine.set_save_directory(save_directory);

    // A save folder that is missing is made first, when the user wants it; anything that cannot
    // be a folder stops the run before a file is touched.
    std::vector<std::string> created_directories;
    if (!save_directory.empty() && !to_fs_path(save_directory).is_absolute()) {
        // Relative to the folder the program happened to start in, which the user never sees.
        dialogs_.show_warning(root_, QStringLiteral("警告"),
                              QStringLiteral("保存目录需填写完整路径，或点击\"浏览\"选择文件夹：%1")
                                  .arg(q(save_directory))); // as typed
        return;
    }
    if (!save_directory.empty()) {
        std::error_code ec;
        if (!std::filesystem::exists(to_fs_path(save_directory), ec)) {
            if (!dialogs_.ask_yes_no(root_, QStringLiteral("确认"),
                                     QStringLiteral("保存目录不存在，是否创建？")))
                return;
        }
        if (const auto problem =
                rename_engine::prepare_save_directory(save_directory, true, &created_directories)) {
            dialogs_.show_warning(root_, QStringLiteral("警告"), q(*problem));
            return;
        }
    }

    // The names as the fields show them now, and the folders as they are now: files renamed
    // outside the window since are followed first.
    session_.file_list.follow_renamed_files();
    naming_._update_preview(true);
    std::vector<FileList::Id> ids = session_.file_list.ids();
    // Rows selected: the run may be limited to them, which the question says.
    QString limited;
    if (selected_ids) {
        std::vector<FileList::Id> chosen = selected_ids();
        std::sort(chosen.begin(), chosen.end()); // ids grow in list order
        if (!chosen.empty() && chosen.size() < ids.size()) {
            const QString verb =
                save_directory.empty() ? QStringLiteral("重命名") : QStringLiteral("复制");
            const int choice = dialogs_.ask_choice(
                root_, QStringLiteral("确认"),
                QStringLiteral("已选中列表中的 %1 个文件（共 %2 个）。")
                    .arg(chosen.size())
                    .arg(ids.size()),
                {QStringLiteral("%1选中的 %2 个文件").arg(verb).arg(chosen.size()),
                 QStringLiteral("%1全部 %2 个文件").arg(verb).arg(ids.size()),
                 QStringLiteral("取消")});
            if (choice < 0 || choice == 2)
                return;
            if (choice == 0) {
                ids = std::move(chosen);
                limited = QStringLiteral("（仅选中的文件）");
            }
        }
    }
    skipped_filed_ = 0;
    // Invoices filed before: a copy run leaves them out (a second copy would be handed in
    // again); a rename in place asks, as renaming a filed file again may be what is wanted.
    const std::vector<FileList::Id> filed = filed_ids(session_.file_list, ids);
    bool skip_filed = false;
    if (!filed.empty()) {
        skip_filed =
            !save_directory.empty() ||
            dialogs_.ask_yes_no(root_, QStringLiteral("确认"),
                                QStringLiteral("其中 %1 张已于之前归档（见状态列“已归档”）。\n"
                                               "是否跳过这些文件？")
                                    .arg(filed.size()));
        if (skip_filed) {
            skipped_filed_ = static_cast<int>(filed.size());
            const std::unordered_set<FileList::Id> left_out(filed.begin(), filed.end());
            std::erase_if(ids, [&](FileList::Id id) { return left_out.contains(id); });
        }
    }
    int duplicates = 0;
    rename_engine::RenamePlan plan =
        plan_run(session_.file_list, ids, save_directory, &duplicates, session_.keep_one_format);
    plan.created_directories = created_directories;
    int unrecognised = 0, unchanged = 0, failing = 0;
    for (const rename_engine::PlanEntry &e : plan.entries) {
        unrecognised += e.action == rename_engine::PlanAction::UNRECOGNISED;
        unchanged += e.action == rename_engine::PlanAction::UNCHANGED;
        failing += e.action == rename_engine::PlanAction::FAILED;
    }
    const int operations = plan.operations();
    const QString filed_note = filed.empty()
                                   ? QString()
                                   : QStringLiteral("其中 %1 张已于之前归档%2")
                                         .arg(filed.size())
                                         .arg(skip_filed ? QStringLiteral("，将跳过") : QString());
    if (operations == 0) {
        // Nothing ran, so nothing failed: files the run cannot handle are not failures of it.
        if (failing == 0) {
            session_.set_status(QStringLiteral("没有需要处理的文件：") +
                                summary({0, 0, unrecognised, unchanged, {}}) +
                                (filed.empty() ? QString() : QStringLiteral("，") + filed_note));
            return;
        }
        QString text =
            QStringLiteral("没有可以处理的文件：%1 个无法处理（原因见状态列）").arg(failing);
        if (unrecognised > 0)
            text += QStringLiteral("，未识别 %1 个").arg(unrecognised);
        if (unchanged > 0)
            text += QStringLiteral("，已是目标名称 %1 个").arg(unchanged);
        session_.set_status(text);
        return;
    }

    QString question = save_directory.empty()
                           ? QStringLiteral("确定要对 %1 个文件进行重命名吗？").arg(operations)
                           : QStringLiteral("确定要将 %1 个文件复制到 %2 吗？")
                                 .arg(operations)
                                 .arg(shown_path(q(save_directory)));
    question += limited;
    if (plan.counters() > 0)
        question += QStringLiteral("\n其中 %1 个名称已被占用，将加上序号，如 X(1).pdf。")
                        .arg(plan.counters());
    if (unchanged > 0)
        question += QStringLiteral("\n%1 个文件已是目标名称，保持原样。").arg(unchanged);
    if (unrecognised > 0)
        question += QStringLiteral("\n%1 个未识别的文件保持原样。").arg(unrecognised);
    if (failing > 0)
        question += QStringLiteral("\n%1 个文件无法处理。").arg(failing);
    // With copies among them, the list's counts as the status line gives them: the same
    // figure of copies everywhere. Then the rows to look at before a run.
    if (duplicates > 0)
        question += QStringLiteral("\n注意：") + naming_._counts_text() + QStringLiteral("。");
    if (duplicates > 0 && !save_directory.empty())
        question += QStringLiteral("\n每张发票只复制一份，%1 个重复副本不复制。")
                        .arg(std::count_if(plan.entries.begin(), plan.entries.end(),
                                           [](const auto &e) { return e.surplus_left; }));
    int missing = 0, doubtful = 0;
    session_.file_list.locked([&](const std::vector<FileListItem> &items) {
        for (const FileListItem &item : items) {
            missing += !item.missing_fields.empty() || item.amount_for_total;
            doubtful += !invoice_parser::image::recognition_doubts(item.record).empty();
        }
    });
    if (missing > 0)
        question += QStringLiteral("\n%1 个文件缺少字段。").arg(missing);
    if (doubtful > 0)
        question += QStringLiteral("\n%1 个文件识别可能有误，请先核对。").arg(doubtful);
    if (!filed.empty())
        question += QStringLiteral("\n") + filed_note + QStringLiteral("。");
    if (dialogs_.ask_yes_no(root_, QStringLiteral("确认"), question))
        _execute_rename(plan, ids);
}

void RunPart::_execute_rename(const rename_engine::RenamePlan &plan,
                              const std::vector<FileList::Id> &ids) {
    if (session_.rename_running())
        return;
    session_.set_running(true);
    rename_btn_->setText(QStringLiteral("处理中..."));
    if (undo_action_)
        undo_action_->setEnabled(false);
    run_cancel_ = std::make_shared<std::atomic<bool>>(false);
    session_.set_run_progress(0, static_cast<int>(ids.size()));
    // The run carries out the plan that was confirmed, into the save folder of this moment.
    // What was read from each file when the run began: the register keeps these values.
    std::vector<invoice_parser::InvoiceData> records(ids.size());
    session_.file_list.locked([&](const std::vector<FileListItem> &items) {
        for (std::size_t i = 0; i < ids.size(); ++i)
            for (const FileListItem &item : items)
                if (item.id == ids[i] && item.parse_state == ParseState::PARSED)
                    records[i] = item.record;
    });
    work_.start_worker([this, plan, ids, journal_file = session_.journal_path, cancel = run_cancel_,
                        records = std::move(records), reg = session_.filing_register,
                        unavailable = session_.register_unavailable,
                        register_path = session_.register_path()] {
        const std::string &save_directory = plan.save_directory;
        const QString verb =
            save_directory.empty()
                ? QStringLiteral("正在处理")
                : QStringLiteral("正在复制到 %1").arg(shown_path(q(save_directory)));
        rename_engine::Journal journal(journal_file);
        // A register not opened yet (its opening still under way) is opened here; one that
        // cannot be used leaves the run as it is, each file done saying why.
        std::shared_ptr<invoice_register::FilingRegister> filing_register = reg;
        std::string why_not = unavailable;
        if (!filing_register && why_not.empty() && !register_path.empty()) {
            try {
                filing_register = std::make_shared<invoice_register::FilingRegister>(register_path);
            } catch (const std::exception &e) {
                why_not = e.what();
            }
        }
        std::vector<const invoice_parser::InvoiceData *> record_of;
        for (const auto &r : records)
            record_of.push_back(&r);
        invoice_register::RunFilings filings(filing_register.get(), why_not, record_of);
        RunCounts counts;
        try {
            counts = run_rename(
                session_.file_list, ids, plan, &journal, *cancel,
                [this, verb](const std::string &name, int i, int n) {
                    work_.post(
                        [this, i,
                         text = QStringLiteral("%1: %2 (%3/%4)").arg(verb, q(name)).arg(i).arg(n)] {
                            session_.set_status(text);
                            session_.set_run_done(i);
                        });
                },
                &filings);
        } catch (const rename_engine::JournalUnavailable &e) {
            work_.post([this, why = q(e.what())] {
                session_.set_run_progress(0, 0);
                _end_run_controls();
                session_.set_status(why);
                dialogs_.show_warning(root_, QStringLiteral("警告"),
                                      why + QStringLiteral("\n没有改动任何文件。"));
            });
            return;
        }
        if (work_.stopping())
            return;
        work_.post([this, counts, save_directory, cancel] {
            session_.set_run_progress(0, 0);
            _on_rename_complete(counts, save_directory);
            if (*cancel)
                session_.set_status((save_directory.empty() ? QStringLiteral("已取消重命名（")
                                                            : QStringLiteral("已取消复制（")) +
                                    summary(counts) + QStringLiteral("）"));
        });
    });
}

void RunPart::_end_run_controls() {
    session_.set_running(false);
    rename_btn_->setText(QStringLiteral("开始重命名"));
    if (undo_action_)
        undo_action_->setEnabled(true);
}

void RunPart::_on_rename_complete(const RunCounts &counts, const std::string &save_directory) {
    _end_run_controls();
    emit run_finished();
    const bool copy = !save_directory.empty();
    // The entries follow their files; the names shown next are those of the next run, whose
    // plan after a copy reads every file and its copy through.
    naming_._update_preview(false, copy);
    session_._refresh_file_tree();
    // Invoices in folders that could not be read were never listed: the run was not complete.
    const QString unread = session_.unlistable_folders.empty()
                               ? QString()
                               : QStringLiteral("%1 个文件夹无法读取，其中的文件未处理")
                                     .arg(session_.unlistable_folders.size());
    const bool clean = counts.error_count == 0 && counts.unrecognised_count == 0 &&
                       counts.unchanged_count == 0 && unread.isEmpty() && skipped_filed_ == 0;
    if (clean) {
        if (copy) {
            session_.set_status(QStringLiteral("完成！已成功复制 %1 个文件到 %2")
                                    .arg(counts.success_count)
                                    .arg(shown_path(q(save_directory))));
            dialogs_.show_info(root_, QStringLiteral("完成"),
                               QStringLiteral("全部 %1 个文件已复制到 %2！")
                                   .arg(counts.success_count)
                                   .arg(shown_path(q(save_directory))));
        } else {
            session_.set_status(
                QStringLiteral("完成！已成功重命名 %1 个文件").arg(counts.success_count));
            dialogs_.show_info(
                root_, QStringLiteral("完成"),
                QStringLiteral("全部 %1 个文件重命名成功！").arg(counts.success_count));
        }
        return;
    }
    const QString where =
        copy ? QStringLiteral("复制到 %1：").arg(shown_path(q(save_directory))) : QString();
    QString unread_note = unread.isEmpty() ? QString() : QStringLiteral("，") + unread;
    if (skipped_filed_ > 0)
        unread_note += QStringLiteral("，跳过已归档 %1 张").arg(skipped_filed_);
    session_.set_status(QStringLiteral("完成！") + where + summary(counts) + unread_note);
    const QString title_line =
        copy ? QStringLiteral("复制完成！（%1）").arg(shown_path(q(save_directory)))
             : QStringLiteral("重命名完成！");
    dialogs_.show_info(root_, QStringLiteral("完成"),
                       title_line + "\n" + summary(counts) + unread_note +
                           failure_list(counts.failures));
}

void RunPart::_setup_undo() {
    // The command line's journal: the same folder, portable or not.
    session_.journal_path = rename_engine::default_journal_path();
    QMenu *edit = new QMenu(QStringLiteral("编辑(&E)"), root_->menuBar());
    undo_action_ =
        edit->addAction(QStringLiteral("撤销上次重命名"), this, [this] { _on_undo_last_run(); });
    // Ctrl+Z in a text field stays the field's own undo: the field takes the key first.
    undo_action_->setShortcut(QKeySequence::Undo);
    undo_action_->setShortcutContext(Qt::WindowShortcut);
    const QList<QAction *> menus = root_->menuBar()->actions();
    root_->menuBar()->insertMenu(menus.isEmpty() ? nullptr : menus.front(), edit);
}

void RunPart::_on_undo_last_run() {
    if (session_.rename_running())
        return;
    // Runs and undo exclude each other; the journal is read and acted on off this thread.
    session_.set_running(true);
    if (undo_action_)
        undo_action_->setEnabled(false);
    work_.start_worker([this, journal_file = session_.journal_path] {
        std::optional<rename_engine::JournalRun> run;
        rename_engine::UndoReport preview;
        QString problem;
        std::error_code ec;
        // No journal yet: no run was ever recorded, and no lock is made for nothing.
        if (!journal_file.empty() && std::filesystem::exists(to_fs_path(journal_file), ec)) {
            try {
                const rename_engine::JournalLock lock(journal_file);
                run = rename_engine::Journal(journal_file).last_run();
                if (run)
                    preview = rename_engine::preview_undo(*run);
            } catch (const std::exception &e) {
                problem = q(e.what());
            }
        }
        if (work_.stopping())
            return;
        work_.post([this, run, preview, problem, journal_file] {
            if (!problem.isEmpty() || !run) {
                _end_run_controls();
                if (!problem.isEmpty())
                    dialogs_.show_warning(root_, QStringLiteral("警告"), problem);
                else
                    session_.set_status(QStringLiteral("没有可撤销的重命名"));
                return;
            }
            if (!dialogs_.ask_yes_no(root_, QStringLiteral("确认"), undo_question(preview))) {
                _end_run_controls();
                return;
            }
            // What was confirmed is what is done: the run read for the question, taken back
            // only while the journal still holds it as it was.
            work_.start_worker([this, confirmed = *run, journal_file] {
                rename_engine::UndoReport report;
                QString failure;
                try {
                    rename_engine::Journal journal(journal_file);
                    report = rename_engine::undo_run(journal, confirmed);
                } catch (const std::exception &e) {
                    failure = q(e.what());
                }
                if (work_.stopping())
                    return;
                work_.post([this, report, failure] { _on_undo_complete(report, failure); });
            });
        });
    });
}

void RunPart::_on_undo_complete(const rename_engine::UndoReport &report, const QString &failure) {
    _end_run_controls();
    emit undo_finished();
    if (!failure.isEmpty()) {
        dialogs_.show_warning(root_, QStringLiteral("警告"), failure);
        return;
    }
    if (!report.found || report.changed) {
        const QString text = QStringLiteral("撤销记录已改变，没有改动任何文件，请重新撤销");
        session_.set_status(report.found ? text : QStringLiteral("没有可撤销的重命名"));
        if (report.found)
            dialogs_.show_warning(root_, QStringLiteral("警告"), text);
        return;
    }
    int restore = 0, remove = 0, left = 0;
    std::vector<RunFailure> left_alone;
    for (const rename_engine::UndoItem &item : report.items) {
        switch (item.result) {
        case rename_engine::UndoResult::RESTORED:
            ++restore;
            session_.file_list.follow_move(item.new_path, item.old_path); // the entries follow back
            break;
        case rename_engine::UndoResult::REMOVED:
            ++remove;
            break;
        case rename_engine::UndoResult::LEFT_ALONE:
            ++left;
            left_alone.push_back({invoice_parser::last_component(item.new_path), item.reason});
            break;
        case rename_engine::UndoResult::NOTHING_TO_DO:
            break;
        }
    }
    naming_._update_preview(true);
    const QString text = QStringLiteral("已恢复 %1 个文件名，已删除 %2 个副本，未处理 %3 个")
                             .arg(restore)
                             .arg(remove)
                             .arg(left);
    session_.set_status(QStringLiteral("撤销完成！") + text);
    QString details = failure_list(left_alone);
    details.replace(QStringLiteral("失败的文件："), QStringLiteral("保持原样的文件："));
    details.replace(QStringLiteral("个失败"), QStringLiteral("个保持原样"));
    dialogs_.show_info(root_, QStringLiteral("撤销完成"), text + details);
}

} // namespace invoice_renamer_gui
