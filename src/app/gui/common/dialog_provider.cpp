/*
 * Puts questions to the user through Qt's stock dialogs and hands paths to the desktop to open.
 * Each question blocks in a nested event loop until it is answered, and the answer comes back as a
 * plain value, so callers need no signals. The pickers for existing files and folders begin in the
 * start folder kept by the base class, which is read here but not updated; the save dialog begins
 * from the suggested path instead.
 */
#include "dialog_provider.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>
#include <algorithm>
#include <vector>

namespace invoice_renamer_gui {

QStringList QtDialogProvider::open_file_names(QWidget *parent, const QString &title,
                                              const QString &filters) {
    return QFileDialog::getOpenFileNames(parent, title, start_folder(), filters);
}

QString QtDialogProvider::save_file_name(QWidget *parent, const QString &title,
                                         const QString &suggested, const QString &filters) {
    // The third argument may end in a file name, which Qt then preselects in that folder.
    QFileDialog dialog(parent, title, suggested, filters);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // The suffix of the chosen filter ("(*.xlsx)") is added to a name typed without one,
    // before the dialog asks about replacing an existing file.
    const auto suffix_of = [](const QString &filter) {
        // For "Excel (*.xlsx *.xls)" the text after "(*." is "xlsx *.xls)"; the cut at ")" and
        // then at the space leaves "xlsx". A filter without "(*." gives an empty suffix, so
        // nothing is added to the typed name.
        const qsizetype at = filter.indexOf(QStringLiteral("(*."));
        return at < 0 ? QString()
                      : filter.mid(at + 3)
                            .section(QLatin1Char(')'), 0, 0)
                            .section(QLatin1Char(' '), 0, 0);
    };
    // filterSelected reports only a later change of filter, so the suffix of the first one is set
    // by hand.
    dialog.setDefaultSuffix(suffix_of(filters.section(QStringLiteral(";;"), 0, 0)));
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                     [&dialog, suffix_of](const QString &filter) {
                         dialog.setDefaultSuffix(suffix_of(filter));
                     });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

QString QtDialogProvider::existing_directory(QWidget *parent, const QString &title) {
    return QFileDialog::getExistingDirectory(parent, title, start_folder());
}

bool QtDialogProvider::ask_yes_no(QWidget *parent, const QString &title, const QString &text) {
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}

int QtDialogProvider::ask_choice(QWidget *parent, const QString &title, const QString &text,
                                 const QStringList &buttons) {
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
    std::vector<QAbstractButton *> made;
    // The last button alone has the reject role, so Qt also takes it for Escape.
    for (int i = 0; i < buttons.size(); ++i) {
        QPushButton *b =
            box.addButton(buttons[i], i + 1 == buttons.size() ? QMessageBox::RejectRole
                                                              : QMessageBox::AcceptRole);
        if (i == 0)
            box.setDefaultButton(b);
        made.push_back(b);
    }
    box.exec();
    // Buttons were stored in the order of `buttons`, so the position found is the index to return.
    // With no words given Qt adds an OK button of its own, which is not in `made` and gives -1.
    const auto it = std::find(made.begin(), made.end(), box.clickedButton());
    return it == made.end() ? -1 : static_cast<int>(it - made.begin());
}

QString QtDialogProvider::ask_text(QWidget *parent, const QString &title, const QString &label,
                                   const QString &suggested) {
    bool ok = false;
    // A blank entry is trimmed to nothing, so callers see it just as they see a cancelled dialog.
    const QString text =
        QInputDialog::getText(parent, title, label, QLineEdit::Normal, suggested, &ok);
    return ok ? text.trimmed() : QString();
}

void QtDialogProvider::show_info(QWidget *parent, const QString &title, const QString &text) {
    QMessageBox::information(parent, title, text);
}

void QtDialogProvider::show_warning(QWidget *parent, const QString &title, const QString &text) {
    QMessageBox::warning(parent, title, text);
}

void QtDialogProvider::open_folder(const QString &folder) {
    // fromLocalFile escapes characters such as "#" that would have a meaning of their own in a
    // parsed URL.
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void QtDialogProvider::open_file(const QString &file) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(file));
}

} // namespace invoice_renamer_gui
