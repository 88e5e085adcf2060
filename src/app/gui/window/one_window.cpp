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
    for (const QString &path : paths)
        given.push_back(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()).toStdString());
    // The listener's thread posts to the interface thread, where this object lives.
    outcome_ = instance_.start(name_, given, [this](std::vector<std::string> received) {
        QStringList list;
        for (const std::string &p : received)
            list.push_back(QString::fromStdString(p));
        QMetaObject::invokeMethod(
            &context_, [this, list] { deliver(list); }, Qt::QueuedConnection);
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

void OneWindow::deliver(const QStringList &paths) {
    if (receiver_)
        receiver_(paths);
    else
        waiting_.push_back(paths);
}

void OneWindow::bring_to_front(QWidget *window) {
    if (window->isMinimized())
        window->showNormal();
    window->raise();
    window->activateWindow();
}

} // namespace invoice_renamer_gui
