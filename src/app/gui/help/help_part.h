#pragma once

#include <QObject>

class QMainWindow;

namespace invoice_renamer_gui {

class DialogProvider;

// The help dialog (使用说明 > 使用方法, F1) and the About box.
class HelpPart : public QObject {
    Q_OBJECT

public:
    HelpPart(QMainWindow *root, DialogProvider &dialogs);

    void _show_instruction_dialog();
    void _show_about_dialog();

private:
    QMainWindow *root_;
    DialogProvider &dialogs_;
};

} // namespace invoice_renamer_gui
