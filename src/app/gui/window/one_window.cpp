/*
 * Passes this start's paths to a window already running, or receives those of later starts. The
 * listener's thread puts received paths in arrived_ under the mutex and posts deliver_arrived,
 * which runs on the interface thread and gives them to the receiver, or keeps them in waiting_
 * while there is none.
 */
#include "one_window.h"

#include "journal.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QWidget>

namespace invoice_renamer_gui {

OneWindow::OneWindow(QString name)
    : name_(name.isEmpty() ? rename_engine::SingleInstance::session_name(rename_engine::APP_NAME)
                           : name.toStdString()) {}

bool OneWindow::hand_over(const QStringList &paths) {
    std::vector<std::string> given;
    // Made absolute here, because the process that gets them may have another working folder.
    for (const QString &path : paths)
        given.push_back(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()).toStdString());
    // The listener's thread queues what it gets and asks the interface thread to take it.
    outcome_ = instance_.start(name_, given, [this](std::vector<std::string> received) {
        QStringList list;
        for (const std::string &p : received)
            list.push_back(QString::fromStdString(p));
        {
            const std::lock_guard lock(arrived_mutex_);
            arrived_.push_back(std::move(list));
        }
        QMetaObject::invokeMethod(this, "deliver_arrived", Qt::QueuedConnection);
    });
    return outcome_ == rename_engine::SingleInstance::Outcome::HANDED_OVER;
}

void OneWindow::set_receiver(std::function<void(const QStringList &)> receiver) {
    receiver_ = std::move(receiver);
    const QList<QStringList> waiting = std::exchange(waiting_, {});
    if (receiver_)
        for (const QStringList &paths : waiting)
            receiver_(paths);
}

void OneWindow::deliver_arrived() {
    std::deque<QStringList> arrived;
    {
        // The swap keeps the lock short, and the receiver runs outside it. If one call takes two
        // arrivals, the call posted for the second finds the queue empty and does nothing.
        const std::lock_guard lock(arrived_mutex_);
        arrived.swap(arrived_);
    }
    for (const QStringList &paths : arrived) {
        if (receiver_)
            receiver_(paths);
        else
            waiting_.push_back(paths);
    }
}

void OneWindow::bring_to_front(QWidget *window) {
    if (window->isMinimized())
        window->showNormal();
    window->raise();
    window->activateWindow();
}

} // namespace invoice_renamer_gui
