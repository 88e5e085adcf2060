#pragma once

#include "single_instance.h"

#include <QObject>
#include <QStringList>
#include <deque>
#include <functional>
#include <mutex>

class QWidget;

namespace invoice_renamer_gui {

// The one window per user session, as the window uses it (rename_engine::SingleInstance does
// the talking): a start either hands its files to the running window and ends, or becomes that
// window and is given the files of every later start, on the interface thread.
class OneWindow : public QObject {
    Q_OBJECT

public:
    // `name` is the channel's; tests give one of their own.
    explicit OneWindow(QString name = QString());

    // True when `paths` (relative to the working folder, or absolute) went to the running
    // window: this start should end. Otherwise this start is the window from now on (or runs
    // alone when neither was possible). Needs the application object.
    bool hand_over(const QStringList &paths);

    // What is done with a later start's paths (absolute, in the system's separators), on the
    // interface thread; until it is set they wait.
    void set_receiver(std::function<void(const QStringList &)> receiver);

    // The window comes to the front as a file manager's "Open with" expects.
    static void bring_to_front(QWidget *window);

    rename_engine::SingleInstance::Outcome outcome() const { return outcome_; }

private:
    // On the interface thread: what the listener has received so far.
    Q_INVOKABLE void deliver_arrived();

    std::string name_;
    std::function<void(const QStringList &)> receiver_;
    QList<QStringList> waiting_;
    rename_engine::SingleInstance::Outcome outcome_ = rename_engine::SingleInstance::Outcome::ALONE;
    // From the listener's thread, under our own lock, so that ThreadSanitizer sees the
    // hand-over (Qt's event queue is not instrumented).
    std::mutex arrived_mutex_;
    std::deque<QStringList> arrived_;
    rename_engine::SingleInstance instance_; // last: stopped before the rest goes
};

} // namespace invoice_renamer_gui
