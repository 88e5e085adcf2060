#pragma once

#include "single_instance.h"

#include <QObject>
#include <QStringList>
#include <functional>

class QWidget;

namespace invoice_renamer_gui {

// The one window per user session, as the window uses it (rename_engine::SingleInstance does
// the talking): a start either hands its files to the running window and ends, or becomes that
// window and is given the files of every later start, on the interface thread.
class OneWindow {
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
    void deliver(const QStringList &paths);

    std::string name_;
    std::function<void(const QStringList &)> receiver_;
    QList<QStringList> waiting_;
    rename_engine::SingleInstance::Outcome outcome_ = rename_engine::SingleInstance::Outcome::ALONE;
    QObject context_;                        // the posted hand-overs die with it
    rename_engine::SingleInstance instance_; // last: stopped before the rest goes
};

} // namespace invoice_renamer_gui
