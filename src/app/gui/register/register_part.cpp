// The register of filed invoices in the window.
#include "register_part.h"

#include "dialog_provider.h"
#include "dispatch.h"
#include "filed_marks.h"
#include "history_dialog.h"
#include "journal.h"
#include "session.h"
#include "work_queue.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>

namespace invoice_renamer_gui {

namespace {

QString q(const std::string &text) {
    return QString::fromStdString(text);
}

} // namespace

RegisterPart::RegisterPart(QMainWindow *root, Session &session, WorkQueue &work,
                           DialogProvider &dialogs)
    : root_(root), session_(session), work_(work), dialogs_(dialogs) {
    // The signal can arrive before the menu exists, which is why _update_actions returns early
    // while the actions are still null.
    connect(&session_, &Session::work_changed, this, &RegisterPart::_update_actions);
}

// Walks the menu from its end to find the last separator and puts a new separator and the three
// actions ahead of it. With Open, separator, Quit the result is Open, separator, the three
// actions, separator, Quit. With no separator `before` stays null, and Qt then appends at the end
// of the menu.
void RegisterPart::_setup_menu(QMenu *file_menu) {
    QAction *before = nullptr;
    const QList<QAction *> actions = file_menu->actions();
    for (auto it = actions.rbegin(); it != actions.rend(); ++it)
        if ((*it)->isSeparator()) {
            before = *it;
            break;
        }
    history_action_ = new QAction(QStringLiteral("归档记录..."), file_menu);
    history_action_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    history_action_->setShortcutContext(Qt::WindowShortcut);
    connect(history_action_, &QAction::triggered, this, &RegisterPart::_show_history);
    rebuild_action_ = new QAction(QStringLiteral("重建归档记录..."), file_menu);
    connect(rebuild_action_, &QAction::triggered, this, &RegisterPart::_on_rebuild_register);
    clear_action_ = new QAction(QStringLiteral("清除归档记录..."), file_menu);
    connect(clear_action_, &QAction::triggered, this, &RegisterPart::_on_clear_register);
    file_menu->insertSeparator(before);
    file_menu->insertActions(before, {history_action_, rebuild_action_, clear_action_});
    // The rebuild action starts out visible like any QAction, so the state has to be applied once
    // here.
    _update_actions();
}

void RegisterPart::_update_actions() {
    // One test covers both actions used below, since _setup_menu creates them together before its
    // first call to this method.
    if (!rebuild_action_)
        return;
    const bool busy = session_.rename_running();
    // Offered for a damaged register only: a newer version's is left to that version.
    rebuild_action_->setVisible(!session_.filing_register &&
                                !session_.register_unavailable.empty() && !session_.register_newer);
    rebuild_action_->setEnabled(!busy);
    clear_action_->setEnabled(!busy);
}

// Works in two steps: a worker opens or reconciles the register and marks the list, then a posted
// closure stores the outcome in the session and refreshes the views. The session's register fields
// are written only in that closure; the worker keeps its results in locals.
void RegisterPart::_refresh_marks(bool follow_journal, bool announce) {
    const std::string path = session_.register_path();
    if (path.empty())
        return;
    // The register pointer, the paths and the run count are copied at the start, so the worker
    // does not read these members while they may change. The shared pointer also keeps the
    // register alive until the lookup ends.
    work_.start_worker([this, reg = session_.filing_register, path, follow_journal, announce,
                        runs = runs_seen_, journal_file = session_.journal_path] {
        std::shared_ptr<invoice_register::FilingRegister> opened = reg;
        std::string unavailable;
        bool newer = false;
        const rename_engine::Journal journal(journal_file);
        // Opening is handed the journal, so follow_journal matters only for a register that is
        // already open.
        if (!opened) {
            invoice_register::OpenedRegister o =
                invoice_register::open_register(path, &journal, invoice_parser::parse_invoice);
            opened = std::move(o.reg);
            unavailable = o.unavailable;
            newer = o.newer;
        } else if (follow_journal) {
            try {
                invoice_register::reconcile_with_journal(*opened, journal,
                                                         invoice_parser::parse_invoice);
            } catch (const std::exception &e) {
                // An exception becomes a reason text, and the lookup below is then skipped,
                // leaving the count at 0.
                unavailable = e.what();
            }
        }
        int marked = 0;
        if (opened && unavailable.empty()) {
            try {
                marked = mark_filed(session_.file_list, *opened);
            } catch (const std::exception &e) {
                unavailable = e.what();
            }
        }
        if (work_.stopping())
            return;
        work_.post([this, opened, unavailable, newer, marked, announce, runs] {
            // A register that failed is kept open: the next run tries it again and says why
            // on each row should it fail once more.
            session_.filing_register = opened;
            // Overwritten on each pass, so a lookup that succeeds clears the reason an earlier one
            // left.
            session_.register_unavailable = unavailable;
            session_.register_newer = newer;
            _update_actions();
            if (history_)
                history_->set_register(opened);
            session_._refresh_file_tree();
            // If the lookup began with runs_seen_ at 3 and a run has since ended, making it 4, the
            // status line is left alone. The hint about rebuilding is added only when no register
            // is open and the file is not a newer version's, the same cases in which the menu
            // offers the action.
            if (!announce || runs != runs_seen_ || session_.rename_running()) {
                // the run's or undo's own summary stands
            } else if (!unavailable.empty())
                session_.set_status(
                    QStringLiteral("归档记录不可用：") + q(unavailable) +
                    (opened || newer ? QString() : QStringLiteral("（可在“文件”菜单中重建）")));
            else if (marked > 0)
                session_.set_status(QStringLiteral("共 %1 个文件，其中 %2 张已于之前归档")
                                        .arg(session_.file_list.size())
                                        .arg(marked));
            // Emitted after a failed lookup too, then with 0 unless some entries were counted
            // before.
            emit marks_changed(marked);
        });
    });
}

// Counting comes first, so a lookup still under way sees a different number when it lands and
// stays quiet.
void RegisterPart::_after_run(bool undo) {
    ++runs_seen_;
    // After a run its own rows say what it did; after an undo the register lets go of what was
    // taken back, and the rows are looked up again.
    if (undo)
        _refresh_marks(true, false);
}

void RegisterPart::_show_history() {
    // A recorded reason means opening was already tried and failed; it is then shown in the
    // warning below instead of trying again.
    if (!session_.filing_register && session_.register_unavailable.empty()) {
        // Not opened yet (nothing listed so far): opened in the calling thread, as the user
        // waits for the window anyway; the journal is followed as at any opening.
        const rename_engine::Journal journal(session_.journal_path);
        invoice_register::OpenedRegister o = invoice_register::open_register(
            session_.register_path(), &journal, invoice_parser::parse_invoice);
        session_.filing_register = std::move(o.reg);
        session_.register_unavailable = o.unavailable;
        session_.register_newer = o.newer;
        _update_actions();
    }
    if (!session_.filing_register) {
        dialogs_.show_warning(root_, QStringLiteral("归档记录"),
                              QStringLiteral("归档记录不可用：") +
                                  q(session_.register_unavailable));
        return;
    }
    // Created on first use and kept for later calls, so the search fields keep their text between
    // openings. The QPointer turns null if the window destroys the dialog.
    if (!history_)
        history_ = new HistoryDialog(root_, session_.filing_register, dialogs_);
    // The session may have put another register in place since the dialog was made.
    history_->set_register(session_.filing_register);
    history_->_search();
    history_->show();
    history_->raise();
}

void RegisterPart::_on_clear_register() {
    if (session_.rename_running())
        return;
    // The reason can be empty here when nothing has opened the register yet, so the message falls
    // back to saying that.
    if (!session_.filing_register) {
        dialogs_.show_warning(root_, QStringLiteral("清除归档记录"),
                              QStringLiteral("归档记录不可用：") +
                                  q(session_.register_unavailable.empty()
                                        ? std::string("尚未打开")
                                        : session_.register_unavailable));
        return;
    }
    if (!dialogs_.ask_yes_no(root_, QStringLiteral("确认"),
                             QStringLiteral("确定要清除全部归档记录吗？\n清除后将无法再提示"
                                            "哪些发票已于之前归档，此操作无法撤销。")))
        return;
    // Off this thread (the file is vacuumed); no run starts meanwhile.
    session_.set_running(true);
    // The worker holds its own reference, so the register outlives the clearing even if the
    // session lets go of it.
    work_.start_worker([this, reg = session_.filing_register] {
        QString failure;
        try {
            reg->clear();
        } catch (const std::exception &e) {
            failure = q(e.what());
        }
        if (work_.stopping())
            return;
        work_.post([this, failure] {
            // Comes before either outcome is handled, so a failure does not leave the session
            // marked as running while the warning is open.
            session_.set_running(false);
            if (!failure.isEmpty()) {
                dialogs_.show_warning(root_, QStringLiteral("清除归档记录"), failure);
                return;
            }
            if (history_)
                history_->_search();
            session_.set_status(QStringLiteral("已清除归档记录"));
            // The rows still carry marks from before the clearing and are looked up again, without
            // announcing so that the status text just set stays.
            _refresh_marks(false, false);
        });
    });
}

void RegisterPart::_on_rebuild_register() {
    if (session_.rename_running())
        return;
    if (!dialogs_.ask_yes_no(
            root_, QStringLiteral("确认"),
            QStringLiteral("归档记录不可用：%1\n是否从撤销记录重建？损坏的文件将保留在原处，"
                           "重命名为 .damaged。撤销记录只保存最近 20 次的重命名或复制。")
                .arg(q(session_.register_unavailable))))
        return;
    // Off this thread: every file the journal's runs left is read again. No run starts
    // meanwhile.
    session_.filing_register.reset();
    session_.set_running(true);
    session_.set_status(QStringLiteral("正在从撤销记录重建归档记录…"));
    work_.start_worker([this, path = session_.register_path(),
                        journal_file = session_.journal_path] {
        QString failure;
        int added = 0;
        try {
            const rename_engine::Journal journal(journal_file);
            // Only the count is kept from the result; the register itself is opened afresh by the
            // lookup that follows.
            added = invoice_register::rebuild_register(path, journal, invoice_parser::parse_invoice)
                        .added;
        } catch (const std::exception &e) {
            failure = q(e.what());
        }
        if (work_.stopping())
            return;
        work_.post([this, failure, added] {
            session_.set_running(false);
            if (!failure.isEmpty()) {
                // Storing the new reason keeps _show_history from opening the file again and gives
                // the next rebuild question its text.
                session_.register_unavailable = failure.toStdString();
                _update_actions();
                session_.set_status(QStringLiteral("归档记录不可用：") + failure);
                dialogs_.show_warning(root_, QStringLiteral("重建归档记录"), failure);
                return;
            }
            // Cleared before the lookup is queued, so that _show_history, if called before it
            // lands, opens the register instead of warning with the old reason.
            session_.register_unavailable.clear();
            session_.set_status(QStringLiteral("已从撤销记录重建归档记录：%1 条").arg(added));
            _refresh_marks(false, false);
        });
    });
}

} // namespace invoice_renamer_gui
