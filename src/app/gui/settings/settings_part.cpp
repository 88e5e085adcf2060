// Settings remembered between sessions, per user: the rules and custom texts, the separator,
// the save folder, the window's geometry and divider, the list's column widths and sort order,
// and the folder last opened. Without saved settings the window keeps its built-in defaults.
#include "settings_part.h"

#include "dialog_provider.h"
#include "remembered.h"
#include "settings_store.h"

#include <QEvent>
#include <QMainWindow>
#include <QTimer>

namespace invoice_renamer_gui {

namespace {

const QString LAST_FOLDER_KEY = QStringLiteral("last_folder");

} // namespace

SettingsPart::SettingsPart(QMainWindow *root, DialogProvider &dialogs,
                           std::vector<Remembered *> parts)
    : root_(root), dialogs_(dialogs), parts_(std::move(parts)) {}

void SettingsPart::_watch_settings() {
    // Saved shortly after each change, not only at a clean close: a killed program or an
    // ended session loses nothing. A burst of changes (typing, dragging) is one write.
    settings_timer_ = new QTimer(this);
    settings_timer_->setSingleShot(true);
    connect(settings_timer_, &QTimer::timeout, this, [this] { _save_settings(); });
    root_->installEventFilter(this); // moves and resizes of the window
}

bool SettingsPart::eventFilter(QObject *watched, QEvent *event) {
    if (watched == root_ && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        _schedule_settings_save();
    return QObject::eventFilter(watched, event);
}

void SettingsPart::_remember_folder(const QString &folder) {
    if (!folder.isEmpty())
        dialogs_.set_start_folder(folder);
    _schedule_settings_save();
}

void SettingsPart::_schedule_settings_save() {
    if (settings_timer_) // not while the settings are read at start
        settings_timer_->start(settings_save_delay);
}

void SettingsPart::_restore_settings() {
    const std::unique_ptr<QSettings> settings = open_settings();
    for (Remembered *part : parts_)
        part->restore_settings(*settings);
    _remember_folder(settings->value(LAST_FOLDER_KEY).toString());
}

void SettingsPart::_save_settings() {
    if (settings_timer_)
        settings_timer_->stop();
    const std::unique_ptr<QSettings> settings = open_settings();
    settings->setValue(LAST_FOLDER_KEY, dialogs_.start_folder());
    for (const Remembered *part : parts_)
        part->save_settings(*settings);
}

} // namespace invoice_renamer_gui
