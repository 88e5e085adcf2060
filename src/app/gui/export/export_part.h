#pragma once

#include <QObject>

class QMainWindow;
class QPushButton;

namespace invoice_renamer_gui {

class DialogProvider;
class Naming;
class Session;

// 导出清单 (its button and Ctrl+E): the list as the view shows it, written as a workbook or
// a CSV file, into the folder last exported to.
class ExportPart : public QObject {
    Q_OBJECT

public:
    ExportPart(QMainWindow *root, Session &session, Naming &naming, DialogProvider &dialogs);

    void _on_export_list();
    void _update_gates();

    // Without a parent: the window puts it in the list's row of buttons.
    QPushButton *export_btn() const { return export_btn_; }

private:
    QMainWindow *root_;
    Session &session_;
    Naming &naming_;
    DialogProvider &dialogs_;
    QPushButton *export_btn_ = nullptr;
};

} // namespace invoice_renamer_gui
