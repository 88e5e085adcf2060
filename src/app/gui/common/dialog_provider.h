#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace invoice_renamer_gui {

// Everything the window asks the user or the desktop goes through here, so that tests can
// give the answers.
class DialogProvider {
public:
    virtual ~DialogProvider() = default;

    // `filters` in the file dialog's syntax ("label (*.a *.b);;..."); the first is preselected.
    virtual QStringList open_file_names(QWidget *parent, const QString &title,
                                        const QString &filters) = 0;
    // A file to write, its extension that of the chosen filter when the user typed none;
    // replacing an existing file has been confirmed. Empty when cancelled.
    virtual QString save_file_name(QWidget *parent, const QString &title, const QString &suggested,
                                   const QString &filters) = 0;
    // Empty when cancelled.
    virtual QString existing_directory(QWidget *parent, const QString &title) = 0;
    virtual bool ask_yes_no(QWidget *parent, const QString &title, const QString &text) = 0;
    // A line of text asked for (a name to save under); empty when cancelled.
    virtual QString ask_text(QWidget *parent, const QString &title, const QString &label,
                             const QString &suggested) = 0;
    // A question with buttons of these words (the first the default); the index of the one
    // chosen, -1 when the dialog was closed.
    virtual int ask_choice(QWidget *parent, const QString &title, const QString &text,
                           const QStringList &buttons) = 0;
    virtual void show_info(QWidget *parent, const QString &title, const QString &text) = 0;
    virtual void show_warning(QWidget *parent, const QString &title, const QString &text) = 0;
    // Opens a folder in the system's file manager.
    virtual void open_folder(const QString &folder) = 0;
    // Opens a file in the program the system associates with its type.
    virtual void open_file(const QString &file) = 0;

    // The folder the pickers open in: the one the user last opened files or a folder from.
    void set_start_folder(const QString &folder) { start_folder_ = folder; }
    const QString &start_folder() const { return start_folder_; }

private:
    QString start_folder_;
};

// The system's pickers and message boxes.
class QtDialogProvider : public DialogProvider {
public:
    QStringList open_file_names(QWidget *parent, const QString &title,
                                const QString &filters) override;
    QString save_file_name(QWidget *parent, const QString &title, const QString &suggested,
                           const QString &filters) override;
    QString existing_directory(QWidget *parent, const QString &title) override;
    bool ask_yes_no(QWidget *parent, const QString &title, const QString &text) override;
    int ask_choice(QWidget *parent, const QString &title, const QString &text,
                   const QStringList &buttons) override;
    QString ask_text(QWidget *parent, const QString &title, const QString &label,
                     const QString &suggested) override;
    void show_info(QWidget *parent, const QString &title, const QString &text) override;
    void show_warning(QWidget *parent, const QString &title, const QString &text) override;
    void open_folder(const QString &folder) override;
    void open_file(const QString &file) override;
};

} // namespace invoice_renamer_gui
