/*
 * Hands each request straight to Qt's own dialogs and desktop services, keeping no state between
 * calls. The pickers and message boxes hold the caller until the user closes them.
 */
#include "dialog_provider.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>

namespace invoice_renamer_gui {

// A cancelled picker gives an empty list, which callers must test for before taking a first
// element.
QStringList QtDialogProvider::open_file_names(QWidget *parent, const QString &title,
                                              const QString &filters) {
    return QFileDialog::getOpenFileNames(parent, title, QString(), filters);
}

QString QtDialogProvider::existing_directory(QWidget *parent, const QString &title) {
    return QFileDialog::getExistingDirectory(parent, title);
}

// Closing the box without choosing counts as No.
bool QtDialogProvider::ask_yes_no(QWidget *parent, const QString &title, const QString &text) {
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}

void QtDialogProvider::show_info(QWidget *parent, const QString &title, const QString &text) {
    QMessageBox::information(parent, title, text);
}

void QtDialogProvider::show_warning(QWidget *parent, const QString &title, const QString &text) {
    QMessageBox::warning(parent, title, text);
}

// fromLocalFile escapes characters such as # that would otherwise be read as URL syntax; the
// result of opening is not reported.
void QtDialogProvider::open_folder(const QString &folder) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void QtDialogProvider::open_file(const QString &file) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(file));
}

} // namespace invoice_renamer_gui
