#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <vector>

class QMainWindow;
class QTimer;

namespace invoice_renamer_gui {

class DialogProvider;
class Remembered;

// Settings remembered between sessions, per user (see settings_store.h for where): each part
// given here reads its own at start and writes them a moment after they change and at the
// end; the folder the pickers open in is remembered here.
class SettingsPart : public QObject {
    Q_OBJECT

public:
    SettingsPart(QMainWindow *root, DialogProvider &dialogs, std::vector<Remembered *> parts);

    void _restore_settings();
    // From here on changes are saved: the window's moves and resizes, and what the parts
    // announce through _schedule_settings_save.
    void _watch_settings();
    void _save_settings();
    // Saves the settings a moment after they change (see settings_save_delay).
    void _schedule_settings_save();
    std::chrono::milliseconds settings_save_delay{500};
    void _remember_folder(const QString &folder);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QMainWindow *root_;
    DialogProvider &dialogs_;
    std::vector<Remembered *> parts_;
    QTimer *settings_timer_ = nullptr;
};

} // namespace invoice_renamer_gui
