#pragma once

#include "remembered.h"

#include <QObject>
#include <QSize>
#include <QString>

class QAction;
class QLabel;
class QMainWindow;
class QMenu;
class QProgressBar;
class QPushButton;
class QSplitter;
class QWidget;

namespace invoice_renamer_gui {

class Session;

// The main window's shell: title, header band, menu bar and 文件 menu, the two panes, and the
// status line with the progress of the work in hand and its 取消.
class WindowShell : public QObject, public Remembered {
    Q_OBJECT

public:
    WindowShell(QMainWindow *root, Session &session);

    // The working area with the list's pane at the left and the rule panel at the right.
    void _setup_ui(QWidget *left_pane, QWidget *right_pane);
    // The help menus; the other parts put theirs before them.
    void _create_menu_bar();
    // 文件, first in the menu bar: adding, the export and 退出, with their keys.
    void _create_file_menu();
    // A widget at the right end of the status line.
    void add_to_status_line(QWidget *widget);
    // The minimum size with every control whole, and Enter that clicks buttons; once every
    // part has put its controls in the window.
    void _finish_window();

    void _set_status(const QString &text);
    void _update_progress();
    void _on_cancel();

    // The window's geometry and the divider between the panes.
    void restore_settings(const QSettings &settings) override;
    void save_settings(QSettings &settings) const override;

    // For tests.
    QLabel *status_label() const { return status_label_; }
    QProgressBar *progress_bar() const { return progress_bar_; }
    QPushButton *cancel_btn() const { return cancel_btn_; }
    QSplitter *paned() const { return paned_; }
    QMenu *file_menu() const { return file_menu_; }

signals:
    void add_files_requested();
    void add_folder_requested();
    void export_requested();
    void instructions_requested();
    void about_requested();
    void settings_changed();

private:
    void _create_header(QWidget *parent);
    void _setup_status_bar(QWidget *parent);
    void _setup_progress();

    QMainWindow *root_;
    Session &session_;
    QWidget *central_ = nullptr;
    QWidget *main_frame_ = nullptr;
    QWidget *status_bar_ = nullptr;
    QLabel *status_label_ = nullptr;
    QProgressBar *progress_bar_ = nullptr;
    QPushButton *cancel_btn_ = nullptr;
    QSplitter *paned_ = nullptr;
    QMenu *file_menu_ = nullptr;
    QAction *export_action_ = nullptr;
    QSize room_; // the screen's available area less the frame; invalid when unknown
};

} // namespace invoice_renamer_gui
